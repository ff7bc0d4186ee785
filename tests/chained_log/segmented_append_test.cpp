/*
 * Exercises segmented log appends across segment boundaries. A segment holds 1000 records, and the
 * next append rolls over into a new segment directory. That segment's first envelope chains from
 * the genesis digest, and its meta links back to the full segment's head. Tests write logs to
 * disk, open them with NoteSegments::open, and check both the in-memory current and previous
 * segments and the directory contents. Fault injection fails one random or write call to show that
 * a failed roll-over leaves the full segment current and unmarked, while a failed write inside the
 * new segment poisons and marks only that segment.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chained_log/codes.h"
#include "chained_log/segmented_log.h"
#include "guards/codes.h"
#include "guards/exclusive_file.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "segmented_files.h"

namespace kestrane::chained_log::testing {
namespace {

namespace faults = platform::faults;
using platform::FaultKind;

// A log whose only segment holds `count` notes, opened.
NoteSegments opened_with(const std::string& root, std::size_t count) {
  // Writes the files for a single segment of count notes under root, together with an empty
  // log.lock.
  write_segmented_log(root, spell_out_segments({count}));
  auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
  EXPECT_TRUE(log) << log.error().code;
  return std::move(log).value();
}

// A segment counts as marked when the marker file exists in its directory; a poisoned segment gets
// one.
bool marked(const std::string& segment_dir) { return path_exists(util::join_path(segment_dir, kMarkerName)); }

TEST_F(LogTest, TheThousandthRecordStaysInTheFirstSegment) {
  const std::string root = log_path("ledger");
  NoteSegments log = opened_with(root, 999);
  ASSERT_TRUE(log.append(note(1000)));
  // The 999 existing notes plus this one make exactly 1000, so no roll-over happens and no second
  // directory appears.
  EXPECT_EQ(log.current().records().size(), 1000u);
  EXPECT_FALSE(log.previous());
  EXPECT_EQ(members_of(root), (std::vector<std::string>{"log.lock", "seg-00000001"}));
}

TEST_F(LogTest, TheRecordAfterAFullSegmentStartsALinkedSegmentFromGenesis) {
  const std::string root = log_path("ledger");
  // Held in an optional so that reset() can close the log before the directory listing and the
  // reopen.
  std::optional<NoteSegments> log = opened_with(root, 1000);
  const std::string full_head = log->current().head();
  const std::string full_log_id = log->current().log_id();
  ASSERT_TRUE(log->append(note(1001)));

  EXPECT_EQ(log->previous()->log_id(), full_log_id);
  EXPECT_EQ(log->previous()->records().size(), 1000u);
  EXPECT_NE(log->current().log_id(), full_log_id);
  // Segment 2 records the full segment's head, that segment's count of 1000, and 1000 records
  // before it.
  const SegmentMeta expected{2, full_head, 1000, 1000};
  EXPECT_EQ(log->current().meta(), expected);
  EXPECT_EQ(log->current().records(), notes(1001, 1001));
  log.reset();

  EXPECT_EQ(members_of(root), (std::vector<std::string>{"log.lock", "seg-00000001", "seg-00000002"}));
  EXPECT_EQ(meta_on_disk(segment_path(root, 2)), expected);
  const auto first = frames_of(read_file(util::join_path(segment_path(root, 2), kEventsName))).at(0);
  // The subspan drops 4 leading and 32 trailing bytes of the frame, leaving the envelope JSON.
  const auto envelope =
      util::parse_strict_record<Envelope<Note>>(util::ByteView(first).subspan(4, first.size() - 36)).value();
  EXPECT_EQ(envelope.sequence, 1u);
  // The chain restarts in the new segment: its first envelope has sequence 1 and points at the
  // genesis digest, not at the old head.
  EXPECT_EQ(envelope.previous_sha256, kGenesisDigest);
  const auto reopened = NoteSegments::open(root, kSchema, kLogLockTimeout);
  ASSERT_TRUE(reopened) << reopened.error().code;
  // Reopening reads both segments, so all 1001 notes come back in order.
  EXPECT_EQ(records_held(*reopened), notes(1, 1001));
}

TEST_F(LogTest, ASecondRollOverClosesTheOldestSegmentAndTheLogReopensWithTheLastTwo) {
  const std::string root = log_path("ledger");
  // Segment 1 is full and segment 2 holds 999, so the first append fills segment 2 and the next
  // append rolls over to segment 3.
  write_segmented_log(root, spell_out_segments({1000, 999}));
  // A segment's events file counts as held when an exclusive open of it fails, meaning the open
  // log still has it.
  const auto held = [&root](std::uint64_t segment) {
    return !guards::open_file_exclusive(util::join_path(segment_path(root, segment), kEventsName),
                                        guards::ExclusiveOpen::open_existing);
  };
  {
    auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
    ASSERT_TRUE(log) << log.error().code;
    ASSERT_TRUE(log->append(note(2000)));
    EXPECT_EQ(log->current().meta().segment, 2u);
    // With segment 2 now full, segment 1 is still open as the previous segment.
    EXPECT_TRUE(held(1));
    ASSERT_TRUE(log->append(note(2001)));
    ASSERT_TRUE(log->append(note(2002)));
    // Rolling to segment 3 releases segment 1, since only the last two segments stay held;
    // records_held therefore yields notes 1001 through 2002.
    EXPECT_FALSE(held(1));
    EXPECT_TRUE(held(2));
    EXPECT_EQ(log->previous()->meta().segment, 2u);
    EXPECT_EQ(records_held(*log), notes(1001, 2002));
  }
  const std::string full_head = head_of(read_log_directory(segment_path(root, 2)));
  // Segment 3's meta carries segment 2's head, its 1000 records, and 2000 records before it (1000
  // from each earlier segment).
  EXPECT_EQ(meta_on_disk(segment_path(root, 3)), (SegmentMeta{3, full_head, 1000, 2000}));
  const auto reopened = NoteSegments::open(root, kSchema, kLogLockTimeout);
  ASSERT_TRUE(reopened) << reopened.error().code;
  EXPECT_EQ(reopened->current().meta().segment, 3u);
  // Reopening loads only segments 2 and 3, so notes 1 through 1000 are not in memory.
  EXPECT_EQ(records_held(*reopened), notes(1001, 2002));
}

TEST_F(LogTest, AFailedRollOverChangesNothingAndPoisonsNothing) {
  const std::string root = log_path("ledger");
  NoteSegments log = opened_with(root, 1000);
  const std::string head = log.current().head();

  faults::reset();
  // Fails the first random call with a general failure; the roll-over stops before anything new
  // appears under root.
  faults::fail_call(FaultKind::random, 1, platform::win_error::general_failure);
  EXPECT_EQ(log.append(note(1001)).error(), util::ErrorCode(guards::codes::RANDOM_FAILED));
  EXPECT_EQ(members_of(root), (std::vector<std::string>{"log.lock", "seg-00000001"}));

  // Something that is no segment stands at the next segment's name (only a
  // process that bypasses the lock could have put it there): each roll-over
  // builds its segment under a staging name, cannot move it there, and
  // reports what stands there instead.
  make_folder(segment_path(root, 2));
  make_file(util::join_path(segment_path(root, 2), "stray"), "");
  // Both attempts fail the same way, and each one leaves its own staging directory behind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(log.append(note(1001)).error(),
              util::ErrorCode(guards::codes::EXCLUSIVE_FILE_OPEN_REFUSED, platform::win_error::file_not_found));
  }
  EXPECT_FALSE(log.previous());
  EXPECT_EQ(log.current().meta().segment, 1u);
  EXPECT_EQ(log.current().head(), head);
  // The failed roll-overs leave segment 1 current, with its head unchanged, and neither poisoned
  // nor marked.
  EXPECT_FALSE(log.current().poisoned());
  EXPECT_FALSE(marked(segment_path(root, 1)));
  EXPECT_EQ(members_of(segment_path(root, 2)), std::vector<std::string>{"stray"});
  const auto left = members_of(root);
  // Root holds log.lock, the two segment names and two staging directories; after sorting, the
  // staging names come after seg-00000002.
  ASSERT_EQ(left.size(), 5u);
  EXPECT_TRUE(is_staging_name(left[3], "seg-00000002") && is_staging_name(left[4], "seg-00000002"));
}

// An empty directory at segment 2's name does not block the roll-over; the new segment takes its
// place.
TEST_F(LogTest, AnEmptyFolderAtTheNextSegmentsNameIsReplacedByTheRollOver) {
  const std::string root = log_path("ledger");
  NoteSegments log = opened_with(root, 1000);
  make_folder(segment_path(root, 2));
  ASSERT_TRUE(log.append(note(1001)));
  EXPECT_EQ(log.current().meta().segment, 2u);
  EXPECT_EQ(members_of(root), (std::vector<std::string>{"log.lock", "seg-00000001", "seg-00000002"}));
}

TEST_F(LogTest, ARandomFailureAtRollOverIsTriedAgainByTheNextAppend) {
  NoteSegments log = opened_with(log_path("ledger"), 1000);
  faults::reset();
  faults::fail_call(FaultKind::random, 1, platform::win_error::general_failure);
  EXPECT_FALSE(log.append(note(1001)));
  // The second append rolls over normally and holds note 1001 as the new segment's first record.
  ASSERT_TRUE(log.append(note(1001)));
  EXPECT_EQ(log.current().meta().segment, 2u);
  EXPECT_EQ(log.current().records(), notes(1001, 1001));
}

TEST_F(LogTest, AFailedWriteInANewSegmentMarksOnlyThatSegment) {
  const std::string root = log_path("ledger");
  NoteSegments log = opened_with(root, 1000);
  // The roll-over's create writes owner.lock and initialization.json; the
  // record's event frame is the third write.
  faults::reset();
  faults::fail_call(FaultKind::write, 3, platform::win_error::disk_full);
  EXPECT_EQ(log.append(note(1001)).error(),
            util::ErrorCode(chained_log::codes::STORE_WRITE_UNCERTAIN, platform::win_error::disk_full));
  // The roll-over itself succeeded, so segment 2 is current. The uncertain write poisons that
  // segment and writes its marker, while segment 1 stays unmarked.
  EXPECT_EQ(log.current().meta().segment, 2u);
  EXPECT_TRUE(log.current().poisoned());
  EXPECT_TRUE(marked(segment_path(root, 2)));
  EXPECT_FALSE(marked(segment_path(root, 1)));
  // A poisoned segment refuses any further append outright.
  EXPECT_EQ(log.append(note(1001)).error(), util::ErrorCode(chained_log::codes::LOG_POISONED_NO_APPEND));
  EXPECT_EQ(members_of(root), (std::vector<std::string>{"log.lock", "seg-00000001", "seg-00000002"}));
}

// Segment names use eight digits, so kMaxSegmentNumber names seg-99999999 and has no next meta.
// next_segment_meta also refuses when records_before plus the count would pass UINT64_MAX.
TEST(SegmentLayout, NamesAndNextMetasStopWhereEightDigitsEnd) {
  EXPECT_EQ(segment_directory_name(1), "seg-00000001");
  EXPECT_EQ(segment_directory_name(kMaxSegmentNumber), "seg-99999999");
  const SegmentMeta last{kMaxSegmentNumber - 1, kGenesisDigest, 1000, 5};
  // records_before grows by the full segment's count: 5 + 1000 = 1005.
  EXPECT_EQ(next_segment_meta(last, "ab", 1000), (SegmentMeta{kMaxSegmentNumber, "ab", 1000, 1005}));
  EXPECT_FALSE(next_segment_meta(SegmentMeta{kMaxSegmentNumber, kGenesisDigest, 1000, 5}, "ab", 1000));
  // UINT64_MAX - 999 plus 1000 is one past UINT64_MAX, so no next meta exists.
  EXPECT_FALSE(next_segment_meta(SegmentMeta{7, kGenesisDigest, 1000, UINT64_MAX - 999}, "ab", 1000));
}

}  // namespace
}  // namespace kestrane::chained_log::testing
