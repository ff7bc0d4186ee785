// kestrane-owner killed (SIGKILL) at each durable barrier of a write step, then
// a new owner process on the same machine, as a supervisor and an operator
// would meet it: the journal is read back as evidence, the write never
// reaches the PLC a second time, the local-state report shows the write
// pending, no other write is admitted until a signed fence disposition clears
// it, and then the next operation opens. A kill between a journal record's
// event flush and its anchor's leaves a record never acknowledged; so does a
// power cut there, which may leave zeros where the event was, or after the
// anchors. Recovery reads the journal without it and cuts it once it opens;
// a refused recovery changes nothing of the journal.
//
// One run of each scenario with the barrier trace finds where the barriers of
// the write step fall; each row then runs it again on a fresh machine with the
// owner killed right after its barrier.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chained_log/format.h"
#include "journal/journal.h"
#include "localstate/data_roots.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "programs/owner_machine.h"
#include "support/machines/data_root.h"
#include "support/machines/drive_files.h"
#include "support/machines/log_tails.h"
#include "support/tools/demo_protocol.h"
#include "support/tools/demo_world.h"

namespace kestrane::test_support {
namespace {

// The durable writes of a write step, in order, as the barrier trace names
// their files: the registry's record, then the journal's records (each
// durable once its head anchor is) with the may marker file between the
// intent and the may event.
enum class Barrier { registry, intent, marker, may, observation, fence, receipt };
constexpr std::size_t kBarrierCount = 7;

std::string_view barrier_name(Barrier barrier) {
  constexpr std::string_view names[kBarrierCount] = {"registry record", "intent", "marker", "may",
                                                     "observation",     "fence",  "receipt"};
  return names[static_cast<std::size_t>(barrier)];
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Which flush of a barrier the owner is killed after: the one that makes it
// durable, or, for a journal record, that of its event, before its anchor's.
enum class Flush { durable, event };

// The barrier numbers of a write step, by `Flush` and in the order of
// `Barrier`; absent for those the fate does not make.
using StepBarriers = std::array<std::array<std::optional<std::size_t>, kBarrierCount>, 2>;

// A new file keeps the name it had while unnamed, so files are told apart by
// folder and by count: in the journal's folder the may marker is flushed
// once, the event and anchor files once per record, in that order.
StepBarriers barriers_of(const std::vector<TraceLine>& step_flushes, WriteFate fate) {
  StepBarriers found{};
  auto& durable = found[static_cast<std::size_t>(Flush::durable)];
  std::vector<std::size_t> record_flushes;
  for (const TraceLine& line : step_flushes) {
    if (line.kind != "file-flushed") continue;
    if (contains(line.path, "write_registry")) {
      if (record_flushes.empty()) durable[0] = line.number;  // the last flush of its record
    } else if (contains(line.path, "/ops/")) {
      const auto same_file = [&line](const TraceLine& other) {
        return other.kind == line.kind && other.path == line.path;
      };
      if (std::count_if(step_flushes.begin(), step_flushes.end(), same_file) == 1) {
        durable[static_cast<std::size_t>(Barrier::marker)] = line.number;
      } else {
        record_flushes.push_back(line.number);
      }
    }
  }
  const std::vector<Barrier> records =
      fate == WriteFate::answered
          ? std::vector{Barrier::intent, Barrier::may, Barrier::observation, Barrier::receipt}
          : std::vector{Barrier::intent, Barrier::may, Barrier::observation, Barrier::fence, Barrier::receipt};
  for (std::size_t i = 0; i < records.size() && 2 * i + 1 < record_flushes.size(); ++i) {
    const auto at = static_cast<std::size_t>(records[i]);
    found[static_cast<std::size_t>(Flush::event)][at] = record_flushes[2 * i];
    durable[at] = record_flushes[2 * i + 1];
  }
  return found;
}

// Where each barrier of the write step falls in a run of the owner.
StepBarriers find_barriers(WriteFate fate) {
  const Machine machine(fate);
  const std::string trace = machine.host_root() + "/barriers";
  OwnerRun owner = machine.owner({"KESTRANE_TEST_BARRIER_TRACE=" + trace});
  const WriteRun run = run_to_write(owner, machine.binding());
  const std::size_t before = read_trace(trace).size();
  static_cast<void>(owner.ask("execute_step", step_params(run.handle, run.write)));
  const std::vector<TraceLine> lines = barriers_after(trace, before);
  static_cast<void>(owner.ask("shutdown_owner", object_of({})));
  EXPECT_EQ(owner.finish(), 0);
  return barriers_of(lines, fate);
}

struct Row {
  WriteFate fate;
  Barrier barrier;
  Flush flush;
  Reopened reopened;
  // Whether the write had left for the PLC when the owner died.
  bool sent;
  // Whether it fences every other write until a disposition clears it: the
  // journal cannot show that it never left.
  bool unresolved;
};

// Killed before its may event is durable, a step has not touched the PLC; a
// may marker without its may event leaves a journal that no process reopens.
// Killed after an event's flush, before its anchor's, a record was never
// acknowledged and the journal reads as it did before it.
constexpr Row kRows[] = {
    {WriteFate::answered, Barrier::registry, Flush::durable, {"", "absent", "unresolved"}, false, false},
    {WriteFate::answered, Barrier::intent, Flush::durable, {"", "intent_only", "unresolved"}, false, false},
    {WriteFate::answered, Barrier::marker, Flush::durable, {"MAY_MARKER_IDENTITY_MISMATCH", "", ""}, false, true},
    {WriteFate::answered, Barrier::may, Flush::event, {"MAY_MARKER_IDENTITY_MISMATCH", "", ""}, false, true},
    {WriteFate::answered, Barrier::may, Flush::durable, {"", "may_unknown", "unresolved"}, false, true},
    {WriteFate::answered, Barrier::observation, Flush::event, {"", "may_unknown", "unresolved"}, true, true},
    {WriteFate::answered, Barrier::observation, Flush::durable, {"", "may_unknown", "unresolved"}, true, true},
    {WriteFate::reset, Barrier::fence, Flush::durable, {"", "may_unknown", "unresolved"}, true, true},
    {WriteFate::answered, Barrier::receipt, Flush::event, {"", "may_unknown", "unresolved"}, true, true},
    {WriteFate::answered, Barrier::receipt, Flush::durable, {"", "receipt", "receipt"}, true, true},
};

// Another write operation, opened while the killed one is pending: refused
// while that write is unresolved, else its session opens (and the killed
// write is settled from its journal). Its confirmation is issued now, as
// next_operation's is, since the owner holds it to the real clock.
profile::SessionBinding fenced_operation() {
  return demo_write_manifest("op-fenced", "2e4f6a8c-1b3d-4e5f-8a7b-9c0d1e2f3a4b", now_unix());
}

TEST(ProgramCrashRecovery, KilledAtEachBarrierOfAWriteTheNextProcessFindsItAndADispositionClearsIt) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const StepBarriers barriers[] = {find_barriers(WriteFate::answered), find_barriers(WriteFate::reset)};
  for (const Row& row : kRows) {
    for (const TailEnding& ending : kTailEndings) {
      if (row.flush == Flush::durable && ending.zeros) continue;
      SCOPED_TRACE(std::string(ending.what) + " after the " + (row.flush == Flush::event ? "event of the " : "") +
                   std::string(barrier_name(row.barrier)));
      const auto& at = barriers[static_cast<std::size_t>(row.fate)][static_cast<std::size_t>(row.flush)]
                               [static_cast<std::size_t>(row.barrier)];
      ASSERT_TRUE(at) << "the write step made no such barrier";
      const Machine machine(row.fate);

      OwnerRun killed = machine.owner({kill_at_barrier(*at)});
      const WriteRun run = run_to_write(killed, machine.binding());
      EXPECT_EQ(state_of(killed.ask("execute_step", step_params(run.handle, run.write))), "no answer");
      EXPECT_EQ(killed.finish(), -1) << "ended by SIGKILL";
      const std::size_t sent = machine.writes_seen();
      EXPECT_EQ(sent, row.sent ? 1U : 0U);

      const std::string journal =
          localstate::operation_journal_dir(localstate::data_roots(), machine.binding().operation_id);
      if (ending.zeros) leave_power_cut_tail(journal, *ending.zeros);
      const auto left = files_in({journal});
      expect_reopened(machine, run.write, row.reopened);
      if (!row.reopened.recovery.empty()) {
        EXPECT_EQ(files_in({journal}), left) << "a refused recovery changed the journal";
      } else {
        const auto reread = journal::Journal::reopen(journal);
        EXPECT_TRUE(reread) << "the recovery left a tail: " << reread.error().code;
      }
      EXPECT_EQ(machine.writes_seen(), sent) << "the write reached the PLC a second time";

      EXPECT_EQ(pending_operations(), std::vector<std::string>{std::string(kOperation)});
      EXPECT_EQ(open_code(machine.owner_of("fenced", fenced_operation()), "create_new"),
                row.unresolved ? "NATIVE_UNRESOLVED_WRITE_FENCE" : "");
      EXPECT_EQ(disposition_state(), "cleared");
      EXPECT_EQ(pending_operations(), std::vector<std::string>{});
      EXPECT_EQ(open_code(machine.owner_of("next", next_operation()), "create_new"), "");
    }
  }
}

// The three barriers between a step's may marker and its may event: the
// marker's name, its content, and the may event's frame, in that order. Among
// the step's file flushes the marker's is the one of a file flushed once.
std::array<std::size_t, 3> may_window(const std::vector<TraceLine>& step) {
  const auto flushed_once = [&step](const TraceLine& line) {
    return line.kind == "file-flushed" && std::count_if(step.begin(), step.end(), [&line](const TraceLine& other) {
                                            return other.kind == line.kind && other.path == line.path;
                                          }) == 1;
  };
  const auto marker = std::find_if(step.begin(), step.end(), flushed_once);
  EXPECT_TRUE(marker != step.end() && marker != step.begin() && marker + 1 != step.end()) << "no may marker";
  if (marker == step.end() || marker == step.begin() || marker + 1 == step.end()) return {};
  EXPECT_EQ(marker[-1].kind, "folder-flushed");
  EXPECT_EQ(marker[1].kind, "file-flushed");
  return {marker[-1].number, marker->number, marker[1].number};
}

// Where the may window of each step before the write step falls in a run of the owner.
std::vector<std::array<std::size_t, 3>> may_windows_before_write() {
  const Machine machine(WriteFate::answered);
  const std::string trace = machine.host_root() + "/barriers";
  OwnerRun owner = machine.owner({"KESTRANE_TEST_BARRIER_TRACE=" + trace});
  const std::string handle = string_member(owner.open("create_new"), "handle");
  std::vector<std::array<std::size_t, 3>> windows;
  Steps steps(machine.binding());
  for (const journal::StepRequest& step : steps_before_write(steps)) {
    const std::size_t before = read_trace(trace).size();
    EXPECT_EQ(state_of(owner.ask("execute_step", step_params(handle, step))), "receipt") << step.io_id;
    windows.push_back(may_window(barriers_after(trace, before)));
  }
  EXPECT_EQ(owner.shut_down(), 0);
  return windows;
}

// Killed between its may marker and its may event, a step before the write
// leaves the journal as unreopenable as the write step does, but nothing was
// registered: no write is pending and the next write opens without a
// disposition, until a registry rebuild finds the journal. The operation's
// confirmation stays consumed.
TEST(ProgramCrashRecovery, KilledInTheMayWindowOfAStepBeforeTheWriteNothingIsPendingAndTheJournalNeverReopens) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  constexpr std::string_view kRecovery[] = {"MAY_MARKER_INVALID", "MAY_MARKER_IDENTITY_MISMATCH",
                                            "MAY_MARKER_IDENTITY_MISMATCH"};
  constexpr std::string_view kKilledAfter[] = {"the may marker's name", "the may marker's content",
                                               "the may event's frame"};
  const std::vector<std::array<std::size_t, 3>> windows = may_windows_before_write();
  for (std::size_t step = 0; step < windows.size(); ++step) {
    for (std::size_t at = 0; at < windows[step].size(); ++at) {
      SCOPED_TRACE("step " + std::to_string(step + 1) + ", killed after " + std::string(kKilledAfter[at]));
      const Machine machine(WriteFate::answered);
      Steps session(machine.binding());
      const std::vector<journal::StepRequest> steps = steps_before_write(session);
      OwnerRun killed = machine.owner({kill_at_barrier(windows[step][at])});
      const std::string handle = string_member(killed.open("create_new"), "handle");
      for (std::size_t done = 0; done < step; ++done) {
        EXPECT_EQ(state_of(killed.ask("execute_step", step_params(handle, steps[done]))), "receipt");
      }
      EXPECT_EQ(state_of(killed.ask("execute_step", step_params(handle, steps[step]))), "no answer");
      EXPECT_EQ(killed.finish(), -1) << "ended by SIGKILL";

      const std::string journal =
          localstate::operation_journal_dir(localstate::data_roots(), machine.binding().operation_id);
      const auto left = files_in({journal});
      expect_reopened(machine, steps[step], {kRecovery[at], "", ""});
      EXPECT_EQ(files_in({journal}), left) << "a refused recovery changed the journal";
      EXPECT_EQ(pending_operations(), std::vector<std::string>{});
      EXPECT_EQ(open_code(machine.owner(), "create_new"), "CONFIRMATION_ALREADY_CONSUMED");
      EXPECT_EQ(open_code(machine.owner_of("next", next_operation()), "create_new"), "");

      // A registry rebuilt from the journals (its folder gone) counts the
      // write operation whose journal does not reopen as pending all the same.
      take_away(localstate::native_member_path(localstate::data_roots(), localstate::kWriteRegistryMember));
      EXPECT_EQ(open_code(machine.owner_of("fenced", fenced_operation()), "create_new"),
                "NATIVE_UNRESOLVED_WRITE_FENCE");
      EXPECT_EQ(pending_operations(), std::vector<std::string>{std::string(kOperation)});
      EXPECT_TRUE(apply_disposition().cleared_pending_write);
      EXPECT_EQ(machine.writes_seen(), 0U);
    }
  }
}

// A write whose owner was killed between its may marker and its may event is
// pending, but while the registry ends in a tail (here the zeros a power cut
// during its next append leaves) the report shows that open's code instead
// of listing it. A write open still finds the write and is refused, leaving
// the tail; the disposition that clears the write cuts it.
TEST(ProgramCrashRecovery, APendingWriteIsReportedOnlyOnceADispositionCutsTheRegistrysTail) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const StepBarriers barriers = find_barriers(WriteFate::answered);
  const auto& at = barriers[static_cast<std::size_t>(Flush::durable)][static_cast<std::size_t>(Barrier::marker)];
  ASSERT_TRUE(at) << "the write step made no may marker";
  const Machine machine(WriteFate::answered);
  OwnerRun killed = machine.owner({kill_at_barrier(*at)});
  const WriteRun run = run_to_write(killed, machine.binding());
  EXPECT_EQ(state_of(killed.ask("execute_step", step_params(run.handle, run.write))), "no answer");
  EXPECT_EQ(killed.finish(), -1) << "ended by SIGKILL";
  expect_reopened(machine, run.write, {"MAY_MARKER_IDENTITY_MISMATCH", "", ""});
  EXPECT_EQ(pending_operations(), std::vector<std::string>{std::string(kOperation)});

  const std::string registry = appended_segment(localstate::kWriteRegistryMember);
  append_zeros(registry, chained_log::kEventsName, last_frame_size(registry, chained_log::kEventsName));
  const auto torn = files_in({registry});
  EXPECT_EQ(text_of(member(local_state_report(), "native_recovery")), R"({"error":"FRAME_LENGTH_INVALID"})");
  EXPECT_EQ(open_code(machine.owner_of("fenced", fenced_operation()), "create_new"), "NATIVE_UNRESOLVED_WRITE_FENCE");
  EXPECT_EQ(files_in({registry}), torn) << "a refused write open changed the registry";
  EXPECT_EQ(disposition_state(), "cleared");
  EXPECT_EQ(report_error("native_recovery"), "");
  EXPECT_EQ(pending_operations(), std::vector<std::string>{});
  EXPECT_EQ(machine.writes_seen(), 0U);
}

// Every machine-wide log and a pending operation's journal end in zeros, as a
// power cut during their next appends leaves them. A reader changes none of
// them; the machine recovers the operation, applies its disposition and
// opens the next session, each process cutting the zeros off the logs it goes
// on with, and no write reaches the PLC twice.
TEST(ProgramCrashRecovery, AMachineWhoseLogsAllEndInZerosRecoversAppliesDispositionsAndOpensSessions) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const Machine machine(WriteFate::reset);
  refuse_a_trust_update(machine);
  {
    OwnerRun owner = machine.owner();
    const WriteRun run = run_to_write(owner, machine.binding());
    static_cast<void>(owner.ask("execute_step", step_params(run.handle, run.write)));
    EXPECT_EQ(owner.shut_down(), 0);
  }
  EXPECT_EQ(disposition_state(), "cleared");
  const profile::SessionBinding pending = fenced_operation();
  OwnerRun killed = machine.owner_of("pending", pending);
  const WriteRun run = run_to_write(killed, pending);
  EXPECT_EQ(state_of(killed.ask("execute_step", step_params(run.handle, run.write))), "receipt");
  killed.kill_now();
  EXPECT_EQ(machine.writes_seen(), 2U);

  const localstate::DataRoots roots = localstate::data_roots();
  std::vector<std::string> dirs = {localstate::operation_journal_dir(roots, pending.operation_id)};
  for (const std::string_view member :
       {localstate::kLedgerMember, localstate::kHighwaterMember, localstate::kWriteRegistryMember,
        localstate::kDispositionsMember, localstate::kTrustEventsMember}) {
    dirs.push_back(last_segment(localstate::native_member_path(roots, member)));
  }
  for (const std::string& dir : dirs) {
    append_zeros(dir, chained_log::kEventsName, last_frame_size(dir, chained_log::kEventsName));
  }
  const auto zeroed = files_in(dirs);
  const DemoRun refusing = run_owner_once(kOwnerProgram, {"--report-local-state"});
  EXPECT_NE(refusing.output.find("FRAME_LENGTH_INVALID"), std::string::npos)
      << "exit code " << refusing.exit_code << ": " << refusing.output;
  EXPECT_EQ(files_in(dirs), zeroed) << "the report changed a log";

  OwnerRun recovered = machine.owner_of("recovering", pending);
  const std::string handle = string_member(recovered.open("recover_existing"), "handle");
  EXPECT_EQ(state_of(recovered.ask("query_exact", step_params(handle, run.write))), "receipt");
  EXPECT_EQ(state_of(recovered.ask("execute_step", step_params(handle, run.write))), "receipt");
  EXPECT_EQ(recovered.shut_down(), 0);
  EXPECT_EQ(apply_disposition(disposition_hex(pending.operation_id, "7c9e1a3b-5d2f-4e6a-8b0c-1d3e5f7a9b2c")).state,
            "cleared");
  EXPECT_EQ(pending_operations(), std::vector<std::string>{});
  refuse_a_trust_update(machine);
  const profile::SessionBinding next_binding = next_operation();
  OwnerRun next = machine.owner_of("next", next_binding);
  const WriteRun next_run = run_to_write(next, next_binding);
  EXPECT_EQ(state_of(next.ask("execute_step", step_params(next_run.handle, next_run.write))), "receipt");
  EXPECT_EQ(next.shut_down(), 0);
  EXPECT_EQ(machine.writes_seen(), 3U) << "a write reached the PLC twice, or not at all";

  const DemoRun report = run_owner_once(kOwnerProgram, {"--report-local-state"});
  EXPECT_EQ(report.exit_code, 0) << report.output;
  EXPECT_EQ(report.output.find("\"error\""), std::string::npos) << "a part still refuses: " << report.output;
  EXPECT_TRUE(localstate::open_native_highwater(roots, chained_log::TailPolicy::refuse));
  EXPECT_TRUE(journal::Journal::reopen(dirs.front()));
}

}  // namespace
}  // namespace kestrane::test_support
