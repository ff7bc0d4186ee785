#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "chained_log/format.h"
#include "journal/journal.h"
#include "journal_files.h"
#include "journal_samples.h"
#include "platform/windows_numbers.h"
#include "step_run.h"
#include "support/result_code.h"
#include "support/sweeps/fault_sweep.h"
#include "util/path_text.h"

// One whole step of a new journal, its outcome unknown, as the session
// journals it: create, intent, may marker and event, observation, fence,
// receipt. Every platform call fails in turn, every write tears, and the disk
// stops after every call in turn; each time the operations' answers must be
// errors or exactly what was asked, and a reopen must show what they said.
namespace kestrane::journal::testing {
namespace {

using platform::FaultKind;
using test_support::code_of;
using test_support::FaultPoint;
using test_support::FaultScenario;

const StepRequest& step() {
  static const StepRequest request = open_request(1);
  return request;
}

const exchange::Observation& seen() {
  static const exchange::Observation observation = unknown_observation(step());
  return observation;
}

void run_whole_step(StepRun& run) {
  run = StepRun{};
  auto journal = new_journal();
  if (!answered(run, Op::create, journal)) return;
  run_step_operations(*journal, run, step(), seen());
  run.fence_reason = journal->state().fence_reason();
}

bool poisoned_on_disk() { return test_support::path_exists(util::join_path(journal_dir(), chained_log::kMarkerName)); }

// Failed calls: every one is reported, the journal fences itself and poisons
// its log, so no later reopen takes it for anything but uncertain; its binding
// stays readable for whoever must settle it.
void check_failed_call(const StepRun& run, const FaultPoint* point) {
  EXPECT_FALSE(run.wrong_answer);
  if (point == nullptr) {
    ASSERT_TRUE(run.all_acknowledged()) << code_of(util::Result<void>(*run.failure));
    const auto reopened = Journal::reopen(journal_dir());
    ASSERT_TRUE(reopened) << code_of(reopened);
    expect_acknowledged_shown(run, *reopened, step(), seen());
    return;
  }
  ASSERT_TRUE(run.failure.has_value()) << "a failed call was reported as success";
  if (!run.acked(Op::create)) return;
  EXPECT_TRUE(run.fence_reason.has_value()) << "a failed step left its journal unfenced";
  EXPECT_TRUE(poisoned_on_disk()) << run.failure->code;
  EXPECT_EQ(code_of(Journal::reopen(journal_dir())), "PERSISTENCE_UNCERTAIN_MARKER_PRESENT");
  EXPECT_TRUE(read_journal_init(journal_dir()));
}

// A disk stopped after some call: a reopen shows every acknowledged operation,
// or refuses the journal, which only an operation cut short may cause.
std::set<std::string> stopped_refusals;

void check_stopped_disk(const StepRun& run, const FaultPoint* /*point*/) {
  EXPECT_FALSE(run.wrong_answer);
  if (!run.acked(Op::create)) return;
  EXPECT_TRUE(read_journal_init(journal_dir())) << "the binding of a created journal was lost";
  const auto reopened = Journal::reopen(journal_dir());
  if (!reopened) {
    stopped_refusals.insert(code_of(reopened));
    EXPECT_FALSE(run.all_acknowledged()) << "a journal all of whose operations were acknowledged was refused";
    EXPECT_NE(code_of(reopened), "PERMANENT_MAY_MARKER_MISSING");
    EXPECT_NE(code_of(reopened), "ORPHAN_CONSERVATIVE_MAY_MARKER");
    EXPECT_NE(code_of(reopened), "REPLAY_STATE_INVALID");
    return;
  }
  expect_acknowledged_shown(run, *reopened, step(), seen());
}

FaultScenario whole_step(StepRun& run, void (*check)(const StepRun&, const FaultPoint*)) {
  return FaultScenario{[] { test_support::make_folder(kOpsDir); }, [&run] { run_whole_step(run); },
                       [&run, check](const FaultPoint* point) { check(run, point); }};
}

constexpr std::size_t kKeptBytes[] = {0, 1, 40, 100'000};
constexpr FaultKind kChangingKinds[] = {FaultKind::create, FaultKind::write, FaultKind::flush,
                                        FaultKind::create_directory};

TEST(JournalFaults, EveryFailedCallOfAWholeStepIsReportedAndLeavesItsJournalUncertain) {
  StepRun run;
  const FaultScenario scenario = whole_step(run, check_failed_call);
  const std::size_t runs =
      test_support::sweep_failing_calls(scenario, platform::all_fault_kinds, platform::win_error::io_device) +
      test_support::sweep_torn_writes(scenario, kKeptBytes, platform::win_error::disk_full);
  EXPECT_GT(runs, 100u);
}

TEST(JournalFaults, ADiskStoppedAfterAnyCallOfAWholeStepKeepsEveryAcknowledgedEvent) {
  StepRun run;
  stopped_refusals.clear();
  EXPECT_GT(test_support::sweep_stopping_after_calls(whole_step(run, check_stopped_disk), kChangingKinds), 30u);
  // What a reopen refused after a step was cut short: torn log tails, and a
  // marker whose may event never came.
  for (const std::string& code : stopped_refusals) std::cout << "refused after a stop: " << code << "\n";
  EXPECT_TRUE(stopped_refusals.contains("MAY_MARKER_IDENTITY_MISMATCH"));
}

}  // namespace
}  // namespace kestrane::journal::testing
