/*
 * Tests create_atomically and open_or_create, which build a log in a staging directory beside the
 * root and rename it into place. A successful create leaves no staging. An existing log is opened
 * instead, and the staged copy with its first record stays. Rename failures are retried within a
 * time window. A folder flush that fails after the rename is reported as uncertain. Bad root
 * paths, or a failed random draw, make nothing. Faults are injected through platform::faults,
 * which counts calls of each kind and fails the nth one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "chained_log/codes.h"
#include "chained_log/segmented_log.h"
#include "guards/codes.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "segmented_files.h"

namespace kestrane::chained_log::testing {
namespace {

namespace faults = platform::faults;
using platform::FaultKind;

// Every staged create in these tests goes beside this root, so staging folders are found here.
const std::string kStagingParent = "C:\\logs";
const std::string kStagingRoot = "C:\\logs\\write_registry";

// The staging directories left beside the root, as full paths.
std::vector<std::string> staging_left() {
  // Keeps the members whose names are staging names for write_registry.
  std::vector<std::string> left;
  for (const auto& name : members_of(kStagingParent)) {
    if (is_staging_name(name, "write_registry")) left.push_back(util::join_path(kStagingParent, name));
  }
  return left;
}

TEST_F(LogTest, ACreatedRootHoldsTheFirstRecordAndNoStagingIsLeft) {
  {
    auto log = NoteSegments::create_atomically(kStagingRoot, kSchema, note(1));
    ASSERT_TRUE(log) << log.error().code;
    EXPECT_EQ(log->root(), kStagingRoot);
    EXPECT_EQ(log->current().records(), notes(1, 1));
  }
  EXPECT_EQ(members_of(kStagingParent), std::vector<std::string>{"write_registry"});
  EXPECT_EQ(members_of(kStagingRoot), (std::vector<std::string>{"log.lock", "seg-00000001"}));
  EXPECT_EQ(meta_on_disk(segment_path(kStagingRoot, 1)), kFirstSegment);
  EXPECT_EQ(records_in(kStagingRoot), notes(1, 1));

  // With no first record, the created log is empty.
  const auto empty = NoteSegments::create_atomically(log_path("dispositions"), kSchema, std::nullopt);
  ASSERT_TRUE(empty) << empty.error().code;
  EXPECT_TRUE(empty->current().records().empty());
}

TEST_F(LogTest, AnExistingLogIsOpenedWithoutTheFirstRecordAndTheStagingStays) {
  ASSERT_TRUE(NoteSegments::create_atomically(kStagingRoot, kSchema, note(1)));
  {
    // The root already holds a log, so this create opens it and note 2 is not appended there.
    const auto log = NoteSegments::create_atomically(kStagingRoot, kSchema, note(2));
    ASSERT_TRUE(log) << log.error().code;
    EXPECT_EQ(log->current().records(), notes(1, 1));
  }
  const auto staging = staging_left();
  ASSERT_EQ(staging.size(), 1u);
  // The staging folder that lost the rename keeps note 2 and opens as a log on its own.
  EXPECT_EQ(records_in(staging[0]), notes(2, 2));
  EXPECT_EQ(records_in(kStagingRoot), notes(1, 1));
}

// An empty folder at the root is no obstacle: the rename replaces it.
TEST_F(LogTest, AnEmptyFolderAtTheRootIsReplaced) {
  make_folder(kStagingRoot);
  ASSERT_TRUE(NoteSegments::create_atomically(kStagingRoot, kSchema, note(1)));
  EXPECT_TRUE(staging_left().empty());
  EXPECT_EQ(records_in(kStagingRoot), notes(1, 1));
}

TEST_F(LogTest, ARenameThatFailsOnceIsTriedAgain) {
  faults::reset();
  // Only the first rename fails, so the second call succeeds and no staging is left.
  faults::fail_call(FaultKind::rename, 1, platform::win_error::access_denied);
  ASSERT_TRUE(NoteSegments::create_atomically(kStagingRoot, kSchema, note(1)));
  EXPECT_EQ(faults::calls(FaultKind::rename), 2u);
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(LogTest, ARenameThatKeepsFailingGivesUpAfterItsWindowAndLeavesTheStaging) {
  faults::reset();
  // Every rename up to the 1000th fails: the first two with access_denied, the rest with
  // sharing_violation.
  for (std::uint64_t nth = 1; nth <= 1000; ++nth) {
    faults::fail_call(FaultKind::rename, nth,
                      nth < 3 ? platform::win_error::access_denied : platform::win_error::sharing_violation);
  }
  const auto start = platform::monotonic_now();
  const auto log = NoteSegments::create_atomically(kStagingRoot, kSchema, note(1));
  // The retries span at least 250 ms before the create gives up.
  EXPECT_GE(platform::monotonic_now() - start, std::chrono::milliseconds(250));
  ASSERT_FALSE(log);
  // The error carries sharing_violation, the code of the later failures.
  EXPECT_EQ(log.error(),
            util::ErrorCode(chained_log::codes::LOG_CREATE_RENAME_FAILED, platform::win_error::sharing_violation));
  EXPECT_GT(faults::calls(FaultKind::rename), 3u);
  EXPECT_FALSE(path_exists(kStagingRoot));
  const auto staging = staging_left();
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_EQ(records_in(staging[0]), notes(1, 1));
}

// A creator whose rename lost opens the log that won, maybe while the winner's
// rename is still letting go of what it held to move it. At each such moment
// the loser must meet the log.lock and wait, or find nothing of the log held
// and open it whole; never be refused by a member file held past the lock.
TEST_F(LogTest, ALoserOpeningWhileTheWinnersMoveLetsGoMeetsTheLockOrOpensTheWholeLog) {
  const std::string busy(chained_log::codes::MACHINE_LOCK_BUSY.text());
  std::vector<std::string> outcomes;
  // The hook runs each time the winner's move lets go of something it held. A loser open with a
  // short timeout records either "opened" or its error code.
  platform::test_hooks::after_each_move_let_go([&outcomes] {
    const auto loser = NoteSegments::open(kStagingRoot, kSchema, kShortLockTimeout);
    outcomes.push_back(loser ? std::string("opened") : std::string(loser.error().code.text()));
  });
  const auto winner = NoteSegments::create_atomically(kStagingRoot, kSchema, note(1));
  platform::test_hooks::after_each_move_let_go(nullptr);
  ASSERT_TRUE(winner) << winner.error().code;
  EXPECT_EQ(winner->current().records(), notes(1, 1));

  // The staging folder, log.lock, the segment folder and its four files.
  ASSERT_EQ(outcomes.size(), 7u);
  EXPECT_EQ(outcomes.back(), "opened");
  for (const std::string& outcome : outcomes) {
    EXPECT_TRUE(outcome == busy || outcome == "opened") << outcome;
  }
  // At least four of the seven moments meet the held lock.
  EXPECT_GE(std::count(outcomes.begin(), outcomes.end(), busy), 4);
}

TEST_F(LogTest, AMoveIntoPlaceThatMayNotSurviveACrashIsNotReportedAsMade) {
  faults::reset();
  // The rename goes through; the flush of the folder that makes it last fails.
  faults::before_call(FaultKind::rename, 1, [] {
    // Scheduled just before the first rename, so the next flush after it, that of the folder,
    // fails with io_device.
    faults::fail_call(FaultKind::flush, faults::calls(FaultKind::flush) + 1, platform::win_error::io_device);
  });
  const auto log = NoteSegments::create_atomically(kStagingRoot, kSchema, note(1));
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error(), util::ErrorCode(chained_log::codes::STORE_FLUSH_UNCERTAIN, platform::win_error::io_device));
  // The rename has happened, so no staging is left and the root opens with note 1, even though the
  // create reported STORE_FLUSH_UNCERTAIN.
  EXPECT_TRUE(staging_left().empty());
  EXPECT_EQ(records_in(kStagingRoot), notes(1, 1));
}

TEST_F(LogTest, AFailedFirstRecordLeavesTheStagingAndNoRoot) {
  // owner.lock and initialization.json are the first two writes.
  faults::reset();
  // The third write, the first record's, fails with disk_full.
  faults::fail_call(FaultKind::write, 3, platform::win_error::disk_full);
  const auto log = NoteSegments::create_atomically(kStagingRoot, kSchema, note(1));
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error(), util::ErrorCode(chained_log::codes::STORE_WRITE_UNCERTAIN, platform::win_error::disk_full));
  EXPECT_FALSE(path_exists(kStagingRoot));
  const auto staging = staging_left();
  ASSERT_EQ(staging.size(), 1u);
  // The failed write leaves a marker in the staged segment 1.
  EXPECT_TRUE(path_exists(util::join_path(segment_path(staging[0], 1), kMarkerName)));
}

// A drive root, a bare drive or a bare name has no parent and fails with LOG_PARENT_REQUIRED. The
// names ".", ".." and a name that is not valid Unicode fail with LOG_NAME_INVALID.
TEST_F(LogTest, AStagedCreateNeedsAParentAndANameAndMakesNothingWithout) {
  const struct {
    const char* root;
    std::string code;
  } cases[] = {
      {"C:\\", "LOG_PARENT_REQUIRED"},           {"C:", "LOG_PARENT_REQUIRED"},
      {"write_registry", "LOG_PARENT_REQUIRED"}, {"C:\\logs\\..", "LOG_NAME_INVALID"},
      {"C:\\logs\\.", "LOG_NAME_INVALID"},       {"C:\\logs\\\xff", "LOG_NAME_INVALID"},
  };
  for (const auto& c : cases) {
    const auto log = NoteSegments::create_atomically(c.root, kSchema, note(1));
    ASSERT_FALSE(log) << c.root;
    EXPECT_EQ(log.error().code, c.code) << c.root;
  }
  faults::reset();
  // When the random draw fails, the create fails with RANDOM_FAILED before anything is made under
  // C:\logs.
  faults::fail_call(FaultKind::random, 1, platform::win_error::general_failure);
  EXPECT_EQ(NoteSegments::create_atomically(kStagingRoot, kSchema, note(1)).error(),
            util::ErrorCode(guards::codes::RANDOM_FAILED));
  EXPECT_TRUE(members_of(kStagingParent).empty());
  EXPECT_EQ(members_of("C:\\"), std::vector<std::string>{"logs"});
}

// open_or_create stages a missing log and opens an existing one. A file at the name gives
// SEGMENTED_LOG_NOT_DIRECTORY. A missing parent gives NEW_DIRECTORY_REQUIRED with path_not_found.
// Neither failure makes anything new.
TEST_F(LogTest, OpenOrCreateOpensWhatIsThereAndStagesWhatIsNot) {
  {
    const auto created = NoteSegments::open_or_create(kStagingParent, "dispositions", kSchema);
    ASSERT_TRUE(created) << created.error().code;
    EXPECT_TRUE(created->current().records().empty());
  }
  EXPECT_EQ(members_of(kStagingParent), std::vector<std::string>{"dispositions"});
  {
    auto opened = NoteSegments::open_or_create(kStagingParent, "dispositions", kSchema);
    ASSERT_TRUE(opened) << opened.error().code;
    ASSERT_TRUE(opened->append(note(1)));
  }
  EXPECT_EQ(records_in(log_path("dispositions")), notes(1, 1));
  EXPECT_EQ(members_of(kStagingParent), std::vector<std::string>{"dispositions"});

  make_file(log_path("trust_events"), "");
  EXPECT_EQ(NoteSegments::open_or_create(kStagingParent, "trust_events", kSchema).error(),
            util::ErrorCode(chained_log::codes::SEGMENTED_LOG_NOT_DIRECTORY));
  const auto nowhere = NoteSegments::open_or_create("C:\\nowhere", "trust_events", kSchema);
  EXPECT_EQ(nowhere.error(),
            util::ErrorCode(guards::codes::NEW_DIRECTORY_REQUIRED, platform::win_error::path_not_found));
  EXPECT_EQ(members_of(kStagingParent), (std::vector<std::string>{"dispositions", "trust_events"}));
  EXPECT_EQ(members_of("C:\\"), std::vector<std::string>{"logs"});
}

}  // namespace
}  // namespace kestrane::chained_log::testing
