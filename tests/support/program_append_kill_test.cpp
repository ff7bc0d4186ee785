// kestrane-owner killed (SIGKILL) at each durable barrier of every append to
// a machine-wide log: the ledger and the highwater log of a session open,
// the consumed dispositions and the write registry of a fence disposition,
// the trust events of a refused trust update. A kill between an event's
// flush and its anchor's leaves a record that was never acknowledged; the
// next process that writes to the log cuts it off. After every kill the
// machine goes on: the next process gets its session (or its disposition,
// or its recorded refusal), no write reaches the PLC twice, and every record
// acknowledged before the kill is still there.
//
// One run of each scenario with the barrier trace finds the flushes of the
// logs' record files; each is then a row of its own, on a fresh machine.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "demo_world.h"
#include "drive_files.h"
#include "localstate/data_roots.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "owner_machine.h"

namespace kestrane::test_support {
namespace {

using chained_log::TailPolicy;

// The records each machine-wide log holds, by its member name, as a reader
// finds them; a log that is absent holds none.
std::map<std::string, std::uint64_t> records_held() {
  const localstate::DataRoots& roots = localstate::data_roots();
  std::map<std::string, std::uint64_t> held;
  const auto count = [&held](std::string_view member, const auto& opened) {
    EXPECT_TRUE(opened) << member << ": " << opened.error().code;
    if (opened) held[std::string(member)] = chained_log::log_head(*opened).seq;
  };
  const auto count_if_present = [&held](std::string_view member, const auto& opened) {
    EXPECT_TRUE(opened) << member << ": " << opened.error().code;
    if (opened && *opened) held[std::string(member)] = chained_log::log_head(**opened).seq;
  };
  count(localstate::kLedgerMember, localstate::open_native_ledger(roots, TailPolicy::refuse));
  count(localstate::kHighwaterMember, localstate::open_native_highwater(roots, TailPolicy::refuse));
  count_if_present(localstate::kDispositionsMember,
                   localstate::open_native_dispositions_if_present(roots, TailPolicy::refuse));
  count_if_present(localstate::kTrustEventsMember,
                   localstate::open_native_trust_events_if_present(roots, TailPolicy::refuse));
  if (path_exists(localstate::native_member_path(roots, localstate::kWriteRegistryMember))) {
    count(localstate::kWriteRegistryMember, localstate::open_native_write_registry(roots, TailPolicy::refuse));
  }
  return held;
}

// A flush of a machine-wide log's record file, from the trace.
struct AppendBarrier {
  std::size_t number = 0;
  std::string member;
  bool anchor = false;  // the anchor's flush, which acknowledges the record
};

std::vector<AppendBarrier> append_barriers(const std::vector<TraceLine>& trace) {
  constexpr std::string_view kMembers[] = {localstate::kLedgerMember, localstate::kHighwaterMember,
                                           localstate::kDispositionsMember, localstate::kWriteRegistryMember,
                                           localstate::kTrustEventsMember};
  std::vector<AppendBarrier> barriers;
  for (const TraceLine& line : trace) {
    if (line.kind != "file-flushed") continue;
    const bool events = line.path.ends_with("/events.log");
    if (!events && !line.path.ends_with("/head-anchors.log")) continue;
    for (const std::string_view member : kMembers) {
      if (line.path.find("/native/" + std::string(member) + "/") != std::string::npos) {
        barriers.push_back({line.number, std::string(member), !events});
      }
    }
  }
  return barriers;
}

// What a kill at `killed` left acknowledged: the records held before the
// run, and each record whose anchor was flushed by then.
std::map<std::string, std::uint64_t> acknowledged_by(std::map<std::string, std::uint64_t> before,
                                                     const std::vector<AppendBarrier>& barriers, std::size_t killed) {
  for (const AppendBarrier& barrier : barriers) {
    if (barrier.anchor && barrier.number <= killed) ++before[barrier.member];
  }
  return before;
}

void expect_nothing_acknowledged_lost(const std::map<std::string, std::uint64_t>& acknowledged) {
  const std::map<std::string, std::uint64_t> held = records_held();
  for (const auto& [member, count] : acknowledged) {
    const auto found = held.find(member);
    ASSERT_NE(found, held.end()) << member << " is gone";
    EXPECT_GE(found->second, count) << member << " lost an acknowledged record";
  }
}

// What opening an operation answers: empty for a session, else the code.
std::string open_new_code(OwnerRun owner) {
  const std::string code = state_of(owner.ask("open_owner", object_of({{"mode", "create_new"}})));
  static_cast<void>(owner.ask("shutdown_owner", object_of({})));
  EXPECT_EQ(owner.finish(), 0);
  return code;
}

std::string kill_at(std::size_t barrier) { return "KESTRANE_TEST_KILL_AT_BARRIER=" + std::to_string(barrier); }

// One scenario: what the machine holds first, the run that is killed, and
// what the next processes must get after the kill at `killed`, given the
// barriers the run makes.
struct Scenario {
  WriteFate fate = WriteFate::answered;
  std::function<void(const Machine&)> prepare;
  std::function<void(const Machine&, const std::vector<std::string>& environment)> run;
  std::function<void(const Machine&, const std::vector<AppendBarrier>& barriers, std::size_t killed)> goes_on;
};

void run_killed_at_each_append_barrier(const Scenario& scenario, std::size_t at_least) {
  std::vector<AppendBarrier> barriers;
  {
    const Machine machine(scenario.fate);
    scenario.prepare(machine);
    const std::string trace = machine.host_root() + "/barriers";
    const std::size_t before = read_trace(trace).size();
    scenario.run(machine, {"KESTRANE_TEST_BARRIER_TRACE=" + trace});
    std::vector<TraceLine> lines = read_trace(trace);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    barriers = append_barriers(lines);
  }
  ASSERT_GE(barriers.size(), at_least) << "the run appends less than it did";
  for (const AppendBarrier& barrier : barriers) {
    SCOPED_TRACE("killed after the " + std::string(barrier.anchor ? "anchor" : "event") + " of " + barrier.member +
                 ", barrier " + std::to_string(barrier.number));
    const Machine machine(scenario.fate);
    scenario.prepare(machine);
    const auto before = records_held();
    const std::size_t sent = machine.writes_seen();
    scenario.run(machine, {kill_at(barrier.number)});
    scenario.goes_on(machine, barriers, barrier.number);
    EXPECT_EQ(machine.writes_seen(), sent) << "a write reached the PLC again";
    expect_nothing_acknowledged_lost(acknowledged_by(before, barriers, barrier.number));
  }
}

const profile::SessionBinding& other_operation() {
  static const profile::SessionBinding binding =
      demo_write_manifest("op-next", "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5", now_unix());
  return binding;
}

// The session open of a write operation appends the ledger entry that
// consumes its confirmation, then a highwater record. The logs exist already.
TEST(ProgramAppendKill, KilledAtEachBarrierOfASessionOpenTheMachineOpensSessions) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const profile::SessionBinding earlier =
      demo_write_manifest("op-earlier", "1d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6", now_unix());
  Scenario scenario;
  scenario.prepare = [&earlier](const Machine& machine) {
    EXPECT_EQ(open_new_code(machine.owner_of("earlier", earlier)), "");
  };
  scenario.run = [](const Machine& machine, const std::vector<std::string>& environment) {
    OwnerRun owner = machine.owner(environment);
    // A killed owner answers nothing more and takes no further line.
    if (owner.ask("open_owner", object_of({{"mode", "create_new"}}))) {
      static_cast<void>(owner.ask("shutdown_owner", object_of({})));
    }
    owner.finish();
  };
  scenario.goes_on = [](const Machine& machine, const std::vector<AppendBarrier>& barriers, std::size_t killed) {
    // The confirmation was consumed once its ledger entry's anchor was durable, and only then.
    bool consumed = false;
    for (const AppendBarrier& barrier : barriers) {
      consumed =
          consumed || (barrier.member == localstate::kLedgerMember && barrier.anchor && barrier.number <= killed);
    }
    EXPECT_EQ(open_new_code(machine.owner()), consumed ? "CONFIRMATION_ALREADY_CONSUMED" : "");
    EXPECT_EQ(open_new_code(machine.owner_of("next", other_operation())), "");
  };
  run_killed_at_each_append_barrier(scenario, 4);
}

// A fence disposition of a write whose outcome is unknown appends its entry
// to the consumed dispositions, then the registry's record that clears it.
TEST(ProgramAppendKill, KilledAtEachBarrierOfADispositionTheSameDispositionCompletesIt) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  Scenario scenario;
  scenario.fate = WriteFate::reset;
  scenario.prepare = [](const Machine& machine) {
    OwnerRun owner = machine.owner();
    const WriteRun run = run_to_write(owner, machine.binding());
    EXPECT_NE(state_of(owner.ask("execute_step", step_params(run.handle, run.write))), "no answer");
    static_cast<void>(owner.ask("shutdown_owner", object_of({})));
    EXPECT_EQ(owner.finish(), 0);
    EXPECT_EQ(pending_operations(), std::vector<std::string>{std::string(kOperation)});
  };
  scenario.run = [](const Machine&, const std::vector<std::string>& environment) {
    static_cast<void>(apply_disposition(environment));
  };
  scenario.goes_on = [](const Machine& machine, const std::vector<AppendBarrier>& barriers, std::size_t killed) {
    // Killed after its last anchor, the disposition was whole, though never answered.
    const bool whole = barriers.back().number <= killed;
    EXPECT_EQ(disposition_state(), whole ? "DISPOSITION_ALREADY_CONSUMED" : "cleared");
    EXPECT_EQ(pending_operations(), std::vector<std::string>{});
    EXPECT_EQ(open_new_code(machine.owner_of("next", other_operation())), "");
  };
  run_killed_at_each_append_barrier(scenario, 4);
}

// A pending trust update that the owner refuses is recorded as a trust event
// before the open is refused; the refusal is recorded again by the next open.
TEST(ProgramAppendKill, KilledAtEachBarrierOfARefusedTrustUpdateTheNextOpenRecordsIt) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  Scenario scenario;
  scenario.prepare = [](const Machine& machine) {
    EXPECT_EQ(open_new_code(machine.owner_of("next", other_operation())), "");
    const std::string update = localstate::trust_updates_chain_path(localstate::data_roots());
    make_folder(update.substr(0, update.rfind('\\')));
    make_file(update, util::as_bytes(std::string_view("not a trust chain\n")));
  };
  scenario.run = [](const Machine& machine, const std::vector<std::string>& environment) {
    OwnerRun owner = machine.owner(environment);
    // A killed owner answers nothing more and takes no further line.
    if (owner.ask("open_owner", object_of({{"mode", "create_new"}}))) {
      static_cast<void>(owner.ask("shutdown_owner", object_of({})));
    }
    owner.finish();
  };
  scenario.goes_on = [](const Machine& machine, const std::vector<AppendBarrier>&, std::size_t) {
    EXPECT_EQ(open_new_code(machine.owner()), "TRUST_UPDATE_REJECTED");
  };
  run_killed_at_each_append_barrier(scenario, 2);
}

}  // namespace
}  // namespace kestrane::test_support
