// kestrane-owner killed (SIGKILL) at each durable barrier of every append to
// a machine-wide log: the ledger and the highwater log of a session open,
// the consumed dispositions and the write registry of a fence disposition,
// the trust events of a refused trust update. A kill between an event's
// flush and its anchor's leaves a record that was never acknowledged; so
// does a power cut there, which may leave zeros instead: where the event was,
// had its write kept its length but not its bytes, or after the anchors, had
// the anchor's. A reader changes nothing of such a tail; the next process
// that writes to the log cuts it off. After every kill the machine goes on:
// the next process gets its session (or its disposition, or its recorded
// refusal), no write reaches the PLC twice, and every record acknowledged
// before the kill is still there.
//
// One run of each scenario with the barrier trace finds the flushes of the
// logs' record files; each is then a row of its own, on a fresh machine, and
// each event's flush two more, with the zeros of a power cut.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "localstate/data_roots.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "programs/owner_machine.h"
#include "support/machines/drive_files.h"
#include "support/machines/log_tails.h"
#include "support/tools/demo_protocol.h"
#include "support/tools/demo_world.h"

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
    barriers = append_barriers(barriers_after(trace, before));
  }
  ASSERT_GE(barriers.size(), at_least) << "the run appends less than it did";
  for (const AppendBarrier& barrier : barriers) {
    for (const TailEnding& ending : kTailEndings) {
      if (barrier.anchor && ending.zeros) continue;
      SCOPED_TRACE(std::string(ending.what) + " after the " + (barrier.anchor ? "anchor" : "event") + " of " +
                   barrier.member + ", barrier " + std::to_string(barrier.number));
      const Machine machine(scenario.fate);
      scenario.prepare(machine);
      const auto before = records_held();
      const std::size_t sent = machine.writes_seen();
      scenario.run(machine, {kill_at_barrier(barrier.number)});
      if (ending.zeros) leave_power_cut_tail(appended_segment(barrier.member), *ending.zeros);
      const auto left = files_in({appended_segment(barrier.member)});
      static_cast<void>(pending_operations());
      EXPECT_EQ(files_in({appended_segment(barrier.member)}), left) << "the report changed the log";
      scenario.goes_on(machine, barriers, barrier.number);
      EXPECT_EQ(machine.writes_seen(), sent) << "a write reached the PLC again";
      expect_nothing_acknowledged_lost(acknowledged_by(before, barriers, barrier.number));
    }
  }
}

// The session open of a write operation appends the ledger entry that
// consumes its confirmation, then a highwater record. The logs exist already.
TEST(ProgramAppendKill, KilledAtEachBarrierOfASessionOpenTheMachineOpensSessions) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  Scenario scenario;
  scenario.prepare = [](const Machine& machine) {
    const profile::SessionBinding earlier =
        demo_write_manifest("op-earlier", "1d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6", now_unix());
    EXPECT_EQ(open_code(machine.owner_of("earlier", earlier), "create_new"), "");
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
    EXPECT_EQ(open_code(machine.owner(), "create_new"), consumed ? "CONFIRMATION_ALREADY_CONSUMED" : "");
    EXPECT_EQ(open_code(machine.owner_of("next", next_operation()), "create_new"), "");
  };
  run_killed_at_each_append_barrier(scenario, 4);
}

// A fence disposition of a write whose outcome is unknown appends its entry
// to the consumed dispositions, then the registry's record that clears it.
TEST(ProgramAppendKill, KilledAtEachBarrierOfADispositionTheSameDispositionCompletesIt) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  // One envelope for the killed run and the one after it: a disposition
  // signed anew is another envelope under the same id, which a partly
  // recorded run refuses to complete.
  std::string envelope;
  Scenario scenario;
  scenario.fate = WriteFate::reset;
  scenario.prepare = [&envelope](const Machine& machine) {
    envelope = disposition_hex();
    OwnerRun owner = machine.owner();
    const WriteRun run = run_to_write(owner, machine.binding());
    EXPECT_NE(state_of(owner.ask("execute_step", step_params(run.handle, run.write))), "no answer");
    static_cast<void>(owner.ask("shutdown_owner", object_of({})));
    EXPECT_EQ(owner.finish(), 0);
    EXPECT_EQ(pending_operations(), std::vector<std::string>{std::string(kOperation)});
  };
  scenario.run = [&envelope](const Machine&, const std::vector<std::string>& environment) {
    static_cast<void>(apply_disposition(envelope, environment));
  };
  scenario.goes_on = [&envelope](const Machine& machine, const std::vector<AppendBarrier>& barriers,
                                 std::size_t killed) {
    // Killed after its last anchor, the disposition was whole, though never answered.
    const bool whole = barriers.back().number <= killed;
    EXPECT_EQ(apply_disposition(envelope).state, whole ? "DISPOSITION_ALREADY_CONSUMED" : "cleared");
    EXPECT_EQ(pending_operations(), std::vector<std::string>{});
    EXPECT_EQ(open_code(machine.owner_of("next", next_operation()), "create_new"), "");
  };
  run_killed_at_each_append_barrier(scenario, 4);
}

// A pending trust update that the owner refuses is recorded as a trust event
// before the open is refused; the refusal is recorded again by the next open.
TEST(ProgramAppendKill, KilledAtEachBarrierOfARefusedTrustUpdateTheNextOpenRecordsIt) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  Scenario scenario;
  scenario.prepare = [](const Machine& machine) {
    EXPECT_EQ(open_code(machine.owner_of("next", next_operation()), "create_new"), "");
    place_refused_trust_update();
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
    EXPECT_EQ(open_code(machine.owner(), "create_new"), "TRUST_UPDATE_REJECTED");
  };
  run_killed_at_each_append_barrier(scenario, 2);
}

// A version-4 UUID text of its own for each `n` and `kind`.
std::string numbered_uuid(std::size_t n, unsigned kind) {
  char text[40];
  std::snprintf(text, sizeof text, "6a7b8c9d-0e1f-4a2b-8c3d-%04x%08zx", kind, n);
  return text;
}

profile::SessionBinding numbered_operation(std::size_t n) {
  return demo_write_manifest("op-" + std::to_string(n), numbered_uuid(n, 1), now_unix());
}

// Write sessions of one operation after another on one machine, each owner
// killed right after a barrier drawn at random (a fixed seed) from those a
// whole session makes: the machine goes on opening sessions, each write
// reaches the PLC at most once, and a write that reached it unsettled stays
// pending until a disposition clears it, which lets the next session open.
TEST(ProgramAppendKill, WriteSessionsKilledOneAfterAnotherLeaveAMachineThatOpensSessions) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const Machine machine(WriteFate::answered);
  std::size_t session_barriers = 0;
  {
    const std::string trace = machine.host_root() + "/barriers";
    const profile::SessionBinding traced = numbered_operation(0);
    OwnerRun owner = machine.owner_of("traced", traced, {"KESTRANE_TEST_BARRIER_TRACE=" + trace});
    ASSERT_EQ(write_session(owner, traced), 5U);
    EXPECT_EQ(owner.finish(), 0);
    session_barriers = read_trace(trace).size();
  }
  // An owner may die after it answered one step and before it reads the
  // next: the line sent to it then fails, not the test.
  const auto earlier_handler = std::signal(SIGPIPE, SIG_IGN);
  std::mt19937 random(33);
  std::uniform_int_distribution<std::size_t> barrier(1, session_barriers);
  constexpr std::size_t kSessions = 40;
  for (std::size_t n = 1; n <= kSessions; ++n) {
    const std::size_t killed = barrier(random);
    SCOPED_TRACE("session " + std::to_string(n) + " killed after barrier " + std::to_string(killed));
    const std::size_t sent = machine.writes_seen();
    // The manifest and the steps name one binding, whose confirmation is issued now.
    const profile::SessionBinding binding = numbered_operation(n);
    OwnerRun owner = machine.owner_of("killed-" + std::to_string(n), binding, {kill_at_barrier(killed)});
    const bool closed = write_session(owner, binding) == 5;
    owner.finish();
    EXPECT_LE(machine.writes_seen(), sent + 1);
    const std::string& operation = binding.operation_id;
    const std::vector<std::string> pending = pending_operations();
    if (machine.writes_seen() > sent && !closed) {
      EXPECT_EQ(pending, std::vector<std::string>{operation}) << "a write that reached the PLC is not pending";
    }
    if (!pending.empty()) {
      EXPECT_EQ(apply_disposition(disposition_hex(pending.front(), numbered_uuid(n, 2))).state, "cleared");
    }
  }
  EXPECT_EQ(open_code(machine.owner_of("next", next_operation()), "create_new"), "");
  static_cast<void>(pending_operations());  // which expects the report to read every part
  EXPECT_LE(machine.writes_seen(), kSessions + 1);
  std::signal(SIGPIPE, earlier_handler);
}

}  // namespace
}  // namespace kestrane::test_support
