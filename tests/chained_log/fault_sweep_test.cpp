/*
 * Runs create-then-append and open-then-append on a plain log with each platform call failed in
 * turn, then with each write torn at several kept lengths. After every run it checks that a
 * failure was reported exactly when one was injected, and that the directory either refuses to
 * open or holds precisely the acknowledged records. Each FaultScenario pairs a setup, an act that
 * fills a shared Outcome, and a check that reads that Outcome. The act resets the Outcome first,
 * so no run inherits the previous run's counts.
 */
#include "support/sweeps/fault_sweep.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chained_log/chained_log.h"
#include "log_files.h"
#include "platform/directory.h"
#include "platform/windows_numbers.h"
#include "util/path_text.h"

namespace kestrane::chained_log::testing {
namespace {

using test_support::FaultPoint;
using test_support::FaultScenario;

const std::string kSweptDir = test_support::swept_path("log");

// What the code under test reported.
struct Outcome {
  bool create_failed = false;
  bool open_failed = false;
  // Holds the error of the append that failed; the loop stops at the first failure, so at most one
  // is kept.
  std::optional<util::ErrorCode> failed_append;
  // Counts appends that returned success; the check turns this count into the expected records
  // note(1) onward.
  std::size_t acknowledged = 0;
};

void append_notes(NoteLog& log, std::uint64_t first, std::uint64_t last, Outcome& outcome) {
  for (std::uint64_t i = first; i <= last; ++i) {
    auto appended = log.append(note(i));
    if (!appended) {
      outcome.failed_append = appended.error();
      return;
    }
    ++outcome.acknowledged;
  }
}

// After any failure the directory either refuses to open or holds exactly the
// records acknowledged; a failed append has left the marker behind it.
void check_durable_state(const Outcome& outcome, std::size_t records_before, const FaultPoint* point) {
  const bool failed = outcome.create_failed || outcome.open_failed || outcome.failed_append.has_value();
  // A null point is the run with nothing injected, which must not fail at all.
  if (point == nullptr) {
    EXPECT_FALSE(failed);
  } else {
    EXPECT_TRUE(failed) << "a failed call was reported as success";
  }
  // Every append failure except LOG_POISONED_NO_APPEND must find the marker file present in the
  // directory.
  if (outcome.failed_append && outcome.failed_append->code != "LOG_POISONED_NO_APPEND") {
    EXPECT_TRUE(path_exists(util::join_path(kSweptDir, kMarkerName))) << outcome.failed_append->code;
  }
  const auto reopened = NoteLog::open(kSweptDir, kSchema);
  // A refusal to open is an accepted outcome, so there are no records to compare.
  if (!reopened) return;
  std::vector<Note> expected;
  // Records are numbered from 1, so with 2 written before and 1 acknowledged the log must hold
  // exactly note(1), note(2) and note(3).
  for (std::size_t i = 1; i <= records_before + outcome.acknowledged; ++i) expected.push_back(note(i));
  EXPECT_EQ(reopened->records(), expected);
}

FaultScenario create_and_append(Outcome& outcome) {
  return FaultScenario{nullptr,
                       [&outcome] {
                         outcome = Outcome{};
                         auto log = NoteLog::create(kSweptDir, kSchema, kLogId, kFirstSegment);
                         if (!log) {
                           outcome.create_failed = true;
                           return;
                         }
                         append_notes(*log, 1, 3, outcome);
                       },
                       [&outcome](const FaultPoint* point) { check_durable_state(outcome, 0, point); }};
}

FaultScenario open_and_append(Outcome& outcome) {
  // Setup writes two records before faults are watched, which is why the check passes 2 as
  // records_before.
  return FaultScenario{[] {
                         auto log = NoteLog::create(kSweptDir, kSchema, kLogId, kFirstSegment);
                         ASSERT_TRUE(log);
                         Outcome ignored;
                         append_notes(*log, 1, 2, ignored);
                         ASSERT_EQ(ignored.acknowledged, 2u);
                       },
                       [&outcome] {
                         outcome = Outcome{};
                         auto log = NoteLog::open(kSweptDir, kSchema);
                         if (!log) {
                           outcome.open_failed = true;
                           return;
                         }
                         append_notes(*log, 3, 4, outcome);
                       },
                       [&outcome](const FaultPoint* point) { check_durable_state(outcome, 2, point); }};
}

// Each torn write is tried once for each of these kept byte counts, starting from nothing kept.
constexpr std::size_t kKeptBytes[] = {0, 1, 4, 40, 100'000};

// Fails every call of the scenario in turn, then tears every write; returns
// how many faulted runs there were.
std::size_t sweep(const FaultScenario& scenario) {
  // Failed calls report io_device and torn writes report disk_full; the sum counts the runs of
  // both sweeps.
  return test_support::sweep_failing_calls(scenario, platform::all_fault_kinds, platform::win_error::io_device) +
         test_support::sweep_torn_writes(scenario, kKeptBytes, platform::win_error::disk_full);
}

TEST(ChainedLogFaults, EveryFailedCallOfCreateAndAppendIsReportedAndLosesNothing) {
  Outcome outcome;
  // The lower bound fails the test if the sweep finds too few calls to fault.
  EXPECT_GT(sweep(create_and_append(outcome)), 40u);
}

TEST(ChainedLogFaults, EveryFailedCallOfOpenAndAppendIsReportedAndLosesNothing) {
  Outcome outcome;
  EXPECT_GT(sweep(open_and_append(outcome)), 40u);
}

}  // namespace
}  // namespace kestrane::chained_log::testing
