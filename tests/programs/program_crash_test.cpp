// kestrane-owner killed (SIGKILL) at each durable barrier of a write step, then
// a new owner process on the same machine, as a supervisor and an operator
// would meet it: the journal is read back as evidence, the write never
// reaches the PLC a second time, the local-state report shows the write
// pending, and a signed fence disposition clears it.
//
// One run of each scenario with the barrier trace finds where the barriers of
// the write step fall; each row then runs it again on a fresh machine with the
// owner killed right after its barrier.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/owner_machine.h"

namespace kestrane::test_support {
namespace {

// The durable writes of a write step, in order, as the barrier trace names
// their files: the registry's record, then the journal's records (each
// durable once its head anchor is) with the may marker file between the
// intent and the may event.
enum class Barrier { registry, intent, marker, may, observation, fence, receipt };

std::string_view barrier_name(Barrier barrier) {
  constexpr std::string_view names[] = {"registry record", "intent", "marker", "may",
                                        "observation",     "fence",  "receipt"};
  return names[static_cast<std::size_t>(barrier)];
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The barrier numbers of the write step, from the flushes it made, in the
// order of `Barrier`; absent for those the fate does not make. A new file
// keeps the name it had while unnamed, so files are told apart by folder and
// by count: in the journal's folder the may marker is flushed once, the event
// and anchor files once per record, in that order.
std::vector<std::optional<std::size_t>> barriers_of(const std::vector<TraceLine>& step_flushes, WriteFate fate) {
  std::vector<std::optional<std::size_t>> found(7);
  std::vector<std::size_t> journal_records;
  std::size_t journal_flushes = 0;
  for (const TraceLine& line : step_flushes) {
    if (line.kind != "file-flushed") continue;
    if (contains(line.path, "write_registry")) {
      if (journal_records.empty()) found[0] = line.number;  // the last flush of its record
    } else if (contains(line.path, "/ops/")) {
      const auto same_file = [&line](const TraceLine& other) {
        return other.kind == line.kind && other.path == line.path;
      };
      if (std::count_if(step_flushes.begin(), step_flushes.end(), same_file) == 1) {
        found[2] = line.number;
      } else if (++journal_flushes % 2 == 0) {
        journal_records.push_back(line.number);
      }
    }
  }
  const std::vector<Barrier> records =
      fate == WriteFate::answered
          ? std::vector{Barrier::intent, Barrier::may, Barrier::observation, Barrier::receipt}
          : std::vector{Barrier::intent, Barrier::may, Barrier::observation, Barrier::fence, Barrier::receipt};
  for (std::size_t i = 0; i < records.size() && i < journal_records.size(); ++i) {
    found[static_cast<std::size_t>(records[i])] = journal_records[i];
  }
  return found;
}

// Where each barrier of the write step falls in a run of the owner.
std::vector<std::optional<std::size_t>> find_barriers(WriteFate fate) {
  const Machine machine(fate);
  const std::string trace = machine.host_root() + "/barriers";
  OwnerRun owner = machine.owner({"KESTRANE_TEST_BARRIER_TRACE=" + trace});
  const WriteRun run = run_to_write(owner, machine.binding());
  const std::size_t before = read_trace(trace).size();
  static_cast<void>(owner.ask("execute_step", step_params(run.handle, run.write)));
  const std::vector<TraceLine> lines = barriers_after(trace, before);
  static_cast<void>(owner.ask("shutdown_owner", object_of({})));
  owner.finish();
  return barriers_of(lines, fate);
}

struct Row {
  WriteFate fate;
  Barrier barrier;
  Reopened reopened;
  // Whether the write had left for the PLC when the owner died.
  bool sent;
};

// Killed before its may event, a step has not touched the PLC; a may marker
// without its may event leaves a journal that no process reopens.
constexpr Row kRows[] = {
    {WriteFate::answered, Barrier::registry, {"", "absent", "unresolved"}, false},
    {WriteFate::answered, Barrier::intent, {"", "intent_only", "unresolved"}, false},
    {WriteFate::answered, Barrier::marker, {"MAY_MARKER_IDENTITY_MISMATCH", "", ""}, false},
    {WriteFate::answered, Barrier::may, {"", "may_unknown", "unresolved"}, false},
    {WriteFate::answered, Barrier::observation, {"", "may_unknown", "unresolved"}, true},
    {WriteFate::reset, Barrier::fence, {"", "may_unknown", "unresolved"}, true},
    {WriteFate::answered, Barrier::receipt, {"", "receipt", "receipt"}, true},
};

TEST(ProgramCrashRecovery, KilledAtEachBarrierOfAWriteTheNextProcessFindsItAndADispositionClearsIt) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const std::vector<std::optional<std::size_t>> barriers[] = {find_barriers(WriteFate::answered),
                                                              find_barriers(WriteFate::reset)};
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string("killed after the ") + std::string(barrier_name(row.barrier)));
    const auto& at = barriers[static_cast<std::size_t>(row.fate)][static_cast<std::size_t>(row.barrier)];
    ASSERT_TRUE(at) << "the write step made no such barrier";
    const Machine machine(row.fate);

    OwnerRun killed = machine.owner({kill_at_barrier(*at)});
    const WriteRun run = run_to_write(killed, machine.binding());
    EXPECT_EQ(state_of(killed.ask("execute_step", step_params(run.handle, run.write))), "no answer");
    EXPECT_EQ(killed.finish(), -1) << "ended by SIGKILL";
    const std::size_t sent = machine.writes_seen();
    EXPECT_EQ(sent, row.sent ? 1U : 0U);

    expect_reopened(machine, run.write, row.reopened);
    EXPECT_EQ(machine.writes_seen(), sent) << "the write reached the PLC a second time";

    EXPECT_EQ(pending_operations(), std::vector<std::string>{std::string(kOperation)});
    EXPECT_EQ(disposition_state(), "cleared");
    EXPECT_EQ(pending_operations(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kestrane::test_support
