#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chained_log/segmented_log.h"
#include "platform/windows_numbers.h"
#include "segmented_files.h"
#include "support/sweeps/fault_sweep.h"
#include "support/sweeps/sweep_parts.h"

namespace kestrane::chained_log::testing {
namespace {

using platform::FaultKind;
using test_support::FaultPoint;
using test_support::FaultScenario;

constexpr std::size_t kSegmentKeptBytes[] = {0, 4, 40};

bool is_marked(const std::string& segment_dir) { return path_exists(util::join_path(segment_dir, kMarkerName)); }

// ---- Roll-over: a full segment, then an append that rolls over to segment 2.

const std::string kLedger = test_support::swept_path("ledger");

struct RollOverOutcome {
  std::optional<util::ErrorCode> failure;
  std::size_t acknowledged = 0;
  // The log as the failure left it in memory.
  std::uint64_t segment = 0;
  std::size_t held = 0;
  bool poisoned = false;
};

// The append after a full segment: a roll-over, then the new segment's first
// record.
void append_after_full(NoteSegments& log, RollOverOutcome& outcome) {
  auto appended = log.append(note(1001));
  if (appended) {
    outcome.acknowledged = 1;
    return;
  }
  outcome.failure = appended.error();
  outcome.segment = log.current().meta().segment;
  outcome.held = records_held(log).size();
  outcome.poisoned = log.current().poisoned();
}

// A failed roll-over leaves the full segment current and unmarked; a failed
// append to the new segment marks that segment alone. On disk the log then
// refuses to open or holds exactly what was acknowledged.
void check_roll_over(const RollOverOutcome& outcome, const FaultPoint* point) {
  // A failed rename of the new segment is tried again and may come right.
  if (point == nullptr || point->kind != FaultKind::rename) {
    EXPECT_EQ(outcome.failure.has_value(), point != nullptr) << "a failed call was reported as success";
  }
  EXPECT_FALSE(is_marked(segment_path(kLedger, 1)));
  if (outcome.failure) {
    if (outcome.segment == 1) {
      EXPECT_FALSE(outcome.poisoned) << outcome.failure->code;
      EXPECT_EQ(outcome.held, 1000u);
    } else {
      EXPECT_TRUE(outcome.poisoned) << outcome.failure->code;
      EXPECT_TRUE(is_marked(segment_path(kLedger, 2))) << outcome.failure->code;
      EXPECT_EQ(outcome.held, 1000 + outcome.acknowledged);
    }
  }
  const auto reopened = NoteSegments::open(kLedger, kSchema, kLogLockTimeout);
  // Only a poisoned segment refuses: a failed roll-over never blocks the log.
  if (!outcome.poisoned) {
    EXPECT_TRUE(reopened) << reopened.error().code;
  }
  if (reopened) {
    EXPECT_EQ(records_held(*reopened), notes(1, 1000 + outcome.acknowledged));
  }
}

FaultScenario roll_over(std::optional<NoteSegments>& log, RollOverOutcome& outcome) {
  return FaultScenario{[&log] {
                         write_segmented_log(kLedger, spell_out_segments({1000}));
                         auto opened = NoteSegments::open(kLedger, kSchema, kLogLockTimeout);
                         ASSERT_TRUE(opened);
                         log.emplace(std::move(opened).value());
                       },
                       [&log, &outcome] {
                         outcome = RollOverOutcome{};
                         append_after_full(*log, outcome);
                         log.reset();
                       },
                       [&outcome](const FaultPoint* point) { check_roll_over(outcome, point); }};
}

// Every run verifies 1,000 records: the sweep runs in parts, side by side.
class SegmentedLogRollOverFaults : public test_support::SweepPartTest<> {};

TEST_P(SegmentedLogRollOverFaults, EveryFailedCallIsReportedAndLosesNothing) {
  std::optional<NoteSegments> log;
  RollOverOutcome outcome;
  EXPECT_GT(test_support::sweep_failing_calls(roll_over(log, outcome), platform::all_fault_kinds,
                                              platform::win_error::io_device, 1, share()),
            20u);
}

INSTANTIATE_TEST_SUITE_P(Parts, SegmentedLogRollOverFaults, test_support::sweep_parts(3), test_support::part_name);

TEST(SegmentedLogFaults, EveryTornWriteOfARollOverIsReportedAndLosesNothing) {
  std::optional<NoteSegments> log;
  RollOverOutcome outcome;
  EXPECT_GT(test_support::sweep_torn_writes(roll_over(log, outcome), kSegmentKeptBytes, platform::win_error::disk_full),
            10u);
}

// ---- Creation through a staging directory, with a first record, then appends.

const std::string kSweptParent = test_support::swept_path("native");
const std::string kSweptRegistry = kSweptParent + "\\write_registry";

struct StagedOutcome {
  std::optional<util::ErrorCode> create_failure;
  std::optional<util::ErrorCode> append_failure;
  std::size_t acknowledged = 0;  // appends after the create
};

// A failure may be absorbed only where a failed rename is tried again or
// finds another creator's log in place; any other failed call, the flush that
// makes the rename last included, must be reported. Whatever was reported, the final name
// holds nothing but a whole log with the first record and what was
// acknowledged after it, and at most one staging directory stands beside it.
void check_staged(const StagedOutcome& outcome, const FaultPoint* point) {
  const bool failed = outcome.create_failure || outcome.append_failure;
  if (point == nullptr || point->kind != FaultKind::rename) {
    EXPECT_EQ(failed, point != nullptr) << "a failed call was reported as success";
  }
  const auto members = members_of(kSweptParent);
  EXPECT_LE(members.size(), 2u);
  const bool root_made = !members.empty() && members.front() == "write_registry";
  if (outcome.create_failure) {
    if (root_made) {
      EXPECT_EQ(records_in(kSweptRegistry), notes(1, 1)) << outcome.create_failure->code;
    }
    return;
  }
  EXPECT_EQ(members, std::vector<std::string>{"write_registry"});
  const auto reopened = NoteSegments::open(kSweptRegistry, kSchema, kLogLockTimeout);
  if (outcome.append_failure && outcome.append_failure->code != "LOG_POISONED_NO_APPEND") {
    EXPECT_TRUE(is_marked(segment_path(kSweptRegistry, 1))) << outcome.append_failure->code;
  }
  if (!outcome.append_failure) {
    EXPECT_TRUE(reopened);
  }
  if (reopened) {
    EXPECT_EQ(records_held(*reopened), notes(1, 1 + outcome.acknowledged));
  }
}

FaultScenario staged_create(StagedOutcome& outcome) {
  return FaultScenario{[] { make_folder(kSweptParent); },
                       [&outcome] {
                         outcome = StagedOutcome{};
                         auto log = NoteSegments::create_atomically(kSweptRegistry, kSchema, note(1));
                         if (!log) {
                           outcome.create_failure = log.error();
                           return;
                         }
                         for (std::uint64_t value = 2; value <= 3; ++value) {
                           auto appended = log->append(note(value));
                           if (!appended) {
                             outcome.append_failure = appended.error();
                             return;
                           }
                           ++outcome.acknowledged;
                         }
                       },
                       [&outcome](const FaultPoint* point) { check_staged(outcome, point); }};
}

TEST(SegmentedLogFaults, EveryFailedCallOfAStagedCreateIsReportedOrHarmless) {
  StagedOutcome outcome;
  EXPECT_GT(test_support::sweep_failing_calls(staged_create(outcome), platform::all_fault_kinds,
                                              platform::win_error::io_device),
            40u);
  EXPECT_GT(test_support::sweep_torn_writes(staged_create(outcome), kSegmentKeptBytes, platform::win_error::disk_full),
            10u);
}

}  // namespace
}  // namespace kestrane::chained_log::testing
