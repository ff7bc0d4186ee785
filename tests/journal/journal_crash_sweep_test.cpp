#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "journal/journal.h"
#include "journal_files.h"
#include "journal_samples.h"
#include "step_run.h"
#include "support/result_code.h"
#include "support/sweeps/crash_sweep.h"

// A step journaled as the session journals it (intent, may marker and event,
// observation, fence, receipt), with the power cut at every point where it
// changes the disk, under every cut. Afterwards no failure was answered as
// success, the binding of a created journal reads back, and a reopen shows
// every acknowledged operation and at most the one under way, or, only while
// an operation was under way, refuses with a code that says so.
namespace kestrane::journal::testing {
namespace {

using test_support::code_of;
using test_support::CrashPoint;

// How far the step got: none, intent, may, observation, receipt.
int progress_acknowledged(const StepRun& run) {
  int progress = 0;
  for (const Op op : {Op::intent, Op::may, Op::observation, Op::receipt}) progress += run.acked(op) ? 1 : 0;
  return progress;
}

int progress_shown(const Journal& journal, const StepRequest& request) {
  const StepEntry* entry = journal.state().find_step(request.io_id);
  if (entry == nullptr) return 0;
  if (entry->receipt) return 4;
  if (entry->observation) return 3;
  return entry->may ? 2 : 1;
}

// The codes a reopen gave after a cut, for the report.
std::set<std::string> refusals;

// Codes that would mean something acknowledged was lost or made up.
bool hides_a_loss(const std::string& code) {
  return code == "PERMANENT_MAY_MARKER_MISSING" || code == "ORPHAN_CONSERVATIVE_MAY_MARKER" ||
         code == "REPLAY_STATE_INVALID" || code.starts_with("INITIALIZATION_");
}

// One step of a journal: `request` observed as `observation`.
struct StepCase {
  StepRequest request;
  exchange::Observation observation;
};

void check_after_cut(const StepRun& run, const StepCase& step, const CrashPoint& point) {
  EXPECT_FALSE(run.wrong_answer);
  if (point.call) {
    EXPECT_TRUE(run.failure.has_value()) << "a failed call was reported as success";
  }
  if (!run.acked(Op::create)) return;
  EXPECT_TRUE(read_journal_init(journal_dir())) << "the binding of a created journal was lost";
  const auto reopened = Journal::reopen(journal_dir());
  if (!reopened) {
    const std::string code = code_of(reopened);
    refusals.insert(code);
    EXPECT_TRUE(run.failure.has_value()) << "refused with nothing under way: " << code;
    EXPECT_FALSE(hides_a_loss(code)) << code;
    if (code.starts_with("MAY_MARKER_")) {
      EXPECT_TRUE(run.acked(Op::intent) && !run.acked(Op::may)) << code << " with no may under way";
    }
    return;
  }
  expect_acknowledged_shown(run, *reopened, step.request, step.observation);
  EXPECT_LE(progress_shown(*reopened, step.request), progress_acknowledged(run) + 1)
      << "a reopen shows more than was under way";
  if (run.all_acknowledged() && step.observation.ends_clean()) {
    EXPECT_EQ(reopened->state().fence_reason(), std::nullopt);
  }
}

TEST(JournalCrashes, ANewJournalsStepWithAnUnknownOutcomeLosesNothingAcknowledged) {
  const StepRequest open = open_request(1);
  const StepCase step{open, unknown_observation(open)};
  StepRun run;
  refusals.clear();
  const auto runs =
      test_support::sweep_power_cuts({[] { test_support::make_folder(kOpsDir); },
                                      [&run, &step] {
                                        run = StepRun{};
                                        auto journal = new_journal();
                                        if (!answered(run, Op::create, journal)) return;
                                        run_step_operations(*journal, run, step.request, step.observation);
                                      },
                                      [&run, &step](const CrashPoint& point) { check_after_cut(run, step, point); }});
  EXPECT_GT(runs, 200u);
  for (const std::string& code : refusals) std::cout << "refused after a cut: " << code << "\n";
  EXPECT_TRUE(refusals.contains("MAY_MARKER_IDENTITY_MISMATCH"));
}

// The close that ends an operation, journaled after an open and a read that
// were durable before: only a close acknowledged whole reopens unfenced.
TEST(JournalCrashes, AClosingStepLosesNothingAcknowledgedAndEndsCleanOnlyWhenWhole) {
  const StepRequest open = open_request(1);
  const StepRequest read = read_request(2);
  const StepRequest close = close_request(3);
  const StepCase step{close, clean_observation(close)};
  std::optional<Journal> held;
  StepRun run;
  const auto runs =
      test_support::sweep_power_cuts({[&] {
                                        test_support::make_folder(kOpsDir);
                                        auto journal = new_journal();
                                        ASSERT_TRUE(journal) << code_of(journal);
                                        run_step(*journal, open, clean_observation(open));
                                        run_step(*journal, read, clean_observation(read));
                                        held.emplace(std::move(*journal));
                                      },
                                      [&] {
                                        run = StepRun{};
                                        run.acknowledged[static_cast<std::size_t>(Op::create)] = true;
                                        run_step_operations(*held, run, step.request, step.observation);
                                        held.reset();
                                      },
                                      [&](const CrashPoint& point) { check_after_cut(run, step, point); }});
  EXPECT_GT(runs, 100u);
}

}  // namespace
}  // namespace kestrane::journal::testing
