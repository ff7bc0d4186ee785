/*
 * Tests creating and opening a segmented note log. Create makes log.lock and an empty first
 * segment. Open checks the root's members, the genesis meta of a lone segment and the link between
 * the last two segments, and reads only those two. Most cases write a log with write_segmented_log
 * and spell_out_segments, sometimes with one segment's meta changed as it is written, and expect
 * the open to refuse with a named code, read through open_error. The lock's wait timeout and
 * probe_log_directory are covered last, the probe's metadata failure through injected faults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "chained_log/codes.h"
#include "chained_log/directory_probe.h"
#include "chained_log/segmented_log.h"
#include "guards/codes.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "segmented_files.h"
#include "util/hex.h"

namespace kestrane::chained_log::testing {
namespace {

// open_error returns this code when an open succeeds, so the caller's comparison with the expected
// code fails as well.
KESTRANE_ERROR_CODE(UNEXPECTED_SUCCESS);  // a code of this test only

namespace faults = platform::faults;

// Opens the log and returns only its error. An open that succeeds is reported by EXPECT_FALSE and
// yields UNEXPECTED_SUCCESS, so error() is never read from a success. The log goes out of scope on
// return, so nothing stays open between calls.
util::ErrorCode open_error(std::string_view root) {
  const auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
  EXPECT_FALSE(log) << root;
  return log ? util::ErrorCode(UNEXPECTED_SUCCESS) : log.error();
}

// The inner scope ends the created log before the root is listed and reopened; while a log is
// held, a second open waits out its timeout and fails busy.
TEST_F(LogTest, CreateMakesTheLockAndAnEmptyFirstSegmentThatReopens) {
  const std::string root = log_path("ledger");
  {
    auto log = NoteSegments::create(root, kSchema, kLogLockTimeout);
    ASSERT_TRUE(log) << log.error().code;
    EXPECT_EQ(log->root(), root);
    EXPECT_EQ(log->schema(), kSchema);
    EXPECT_FALSE(log->previous());
    EXPECT_TRUE(log->current().records().empty());
    // The log id is checked only for its form (lower-case hex), not for a value.
    EXPECT_TRUE(util::is_lower_hex_id(log->current().log_id())) << log->current().log_id();
  }
  // members_of sorts its names, so the lock comes before the segment folder.
  EXPECT_EQ(members_of(root), (std::vector<std::string>{"log.lock", "seg-00000001"}));
  EXPECT_EQ(meta_on_disk(segment_path(root, 1)), kFirstSegment);
  // The lock is an empty file; it works through being held, not through its contents.
  EXPECT_TRUE(read_file(util::join_path(root, "log.lock")).empty());
  const auto reopened = NoteSegments::open(root, kSchema, kLogLockTimeout);
  ASSERT_TRUE(reopened) << reopened.error().code;
  EXPECT_FALSE(reopened->previous());
  EXPECT_EQ(reopened->current().meta(), kFirstSegment);
}

// Create needs a new directory. An existing root fails with NEW_DIRECTORY_REQUIRED carrying
// already_exists, and the file "keep" is the only member afterwards, so no lock or segment was
// left behind.
TEST_F(LogTest, CreateOfAnExistingRootTouchesNothingInIt) {
  const std::string root = log_path("ledger");
  make_folder(root);
  make_file(util::join_path(root, "keep"), util::as_bytes(std::string("x")));
  const auto log = NoteSegments::create(root, kSchema, kLogLockTimeout);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error(), util::ErrorCode(guards::codes::NEW_DIRECTORY_REQUIRED, platform::win_error::already_exists));
  EXPECT_EQ(members_of(root), std::vector<std::string>{"keep"});
}

// The root must hold log.lock, segment folders numbered from 1 with no gap, and optionally staging
// folders. A staging folder is named "seg-", eight digits, ".staging-" and 32 lower-case hex
// characters. Any other name, including a different case, seven or nine digits, or a shorter or
// upper-case id, is an unknown member.
TEST_F(LogTest, TheInventoryAdmitsOnlyTheLockAndSegmentsOneToN) {
  const LogFiles one = spell_out_segments({0}).front();
  const struct {
    const char* name;
    std::vector<std::string> segments;  // spelled-out logs: every one opens alone as segment 1
    std::vector<std::string> other_folders;
    std::vector<std::string> other_files;
    std::string code;
  } cases[] = {
      {"only the lock", {}, {}, {}, "SEGMENTED_LOG_SEGMENT_GAP_OR_MISSING"},
      {"segments 1 and 3", {"seg-00000001", "seg-00000003"}, {}, {}, "SEGMENTED_LOG_SEGMENT_GAP_OR_MISSING"},
      {"a lone segment 0", {"seg-00000000"}, {}, {}, "SEGMENTED_LOG_SEGMENT_GAP_OR_MISSING"},
      {"a lone segment 2", {"seg-00000002"}, {}, {}, "SEGMENTED_LOG_SEGMENT_GAP_OR_MISSING"},
      {"upper-case name", {"seg-00000001"}, {"SEG-00000002"}, {}, "SEGMENTED_LOG_UNKNOWN_MEMBER"},
      {"7 digits", {"seg-00000001"}, {"seg-0000002"}, {}, "SEGMENTED_LOG_UNKNOWN_MEMBER"},
      {"9 digits", {"seg-00000001"}, {"seg-000000002"}, {}, "SEGMENTED_LOG_UNKNOWN_MEMBER"},
      {"a letter among the digits", {"seg-00000001"}, {"seg-0000a002"}, {}, "SEGMENTED_LOG_UNKNOWN_MEMBER"},
      {"lock name in another case", {"seg-00000001"}, {}, {"Log.lock"}, "SEGMENTED_LOG_UNKNOWN_MEMBER"},
      {"lock name with a suffix", {"seg-00000001"}, {}, {"log.lock.old"}, "SEGMENTED_LOG_UNKNOWN_MEMBER"},
      {"a name that is not Unicode", {"seg-00000001"}, {}, {"seg-\xff"}, "SEGMENTED_LOG_UNKNOWN_MEMBER"},
      {"a file in place of the segment", {}, {}, {"seg-00000001"}, "LOG_ROOT_NOT_DIRECTORY"},
      {"a staging id one short",
       {"seg-00000001"},
       {"seg-00000002.staging-" + std::string(31, 'a')},
       {},
       "SEGMENTED_LOG_UNKNOWN_MEMBER"},
      {"a staging id in upper case",
       {"seg-00000001"},
       {"seg-00000002.staging-" + std::string(32, 'A')},
       {},
       "SEGMENTED_LOG_UNKNOWN_MEMBER"},
      {"the staging of no segment",
       {"seg-00000001"},
       {"seg-2.staging-" + std::string(32, 'a')},
       {},
       "SEGMENTED_LOG_UNKNOWN_MEMBER"},
      {"a staging name without its id",
       {"seg-00000001"},
       {"seg-00000002.staging-"},
       {},
       "SEGMENTED_LOG_UNKNOWN_MEMBER"},
  };
  // Each case starts from a root that holds only the lock, since write_segmented_log is given no
  // segments.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = log_path(c.name);
    write_segmented_log(root, {});
    // Each segment name gets a copy of the same empty segment 1. The names alone decide these
    // cases.
    for (const auto& segment : c.segments) write_log_directory(util::join_path(root, segment), one);
    for (const auto& folder : c.other_folders) make_folder(util::join_path(root, folder));
    // A file named like a segment gives LOG_ROOT_NOT_DIRECTORY, not a gap. The name "seg-\xff" is
    // not valid Unicode and is refused as unknown.
    for (const auto& file : c.other_files) make_file(util::join_path(root, file), "");
    EXPECT_EQ(open_error(root).code, c.code);
  }
}

// What roll-overs stopped before their rename left in the root (a staging
// folder empty, half made or complete) is passed over and left as it is:
// the log opens at its last whole segment and rolls over past them.
TEST_F(LogTest, StoppedRollOversLeaveStagingFoldersThatNeitherOpenNorRollOverMeets) {
  // Two segments of 1000 notes each, so the next append rolls over into segment 3.
  const std::string root = log_path("ledger");
  write_segmented_log(root, spell_out_segments({1000, 1000}));
  // The third segment of this spelling is empty and linked to the first two. It serves as a
  // complete staging folder.
  const std::vector<LogFiles> next = spell_out_segments({1000, 1000, 0});
  const std::string empty = util::join_path(root, "seg-00000003.staging-" + std::string(32, '0'));
  const std::string half = util::join_path(root, "seg-00000003.staging-" + std::string(32, 'f'));
  // This staging folder is named for segment 2 but holds segment 3's files; it is still passed
  // over.
  const std::string whole = util::join_path(root, "seg-00000002.staging-0123456789abcdef0123456789abcdef");
  make_folder(empty);
  make_folder(half);
  // A half-made staging folder: an owner lock and an initialization file cut off mid-JSON.
  make_file(util::join_path(half, kOwnerLockName), owner_lock_text(kSchema));
  make_file(util::join_path(half, kInitializationName), "{\"torn");
  write_log_directory(whole, next[2]);
  // Taken before the open, so the list holds the lock, both segments and the three staging
  // folders.
  const auto before = members_of(root);
  {
    auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
    ASSERT_TRUE(log) << log.error().code;
    // The open stops at the last whole segment and reads segments 1 and 2 as notes 1 to 2000.
    EXPECT_EQ(log->current().meta().segment, 2u);
    EXPECT_EQ(records_held(*log), notes(1, 2000));
    // Segment 2 is full at 1000 notes, so appending note 2001 makes segment 3 through a staging
    // folder of the roll-over's own.
    ASSERT_TRUE(log->append(note(2001)));
    EXPECT_EQ(log->current().meta().segment, 3u);
  }
  const auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
  ASSERT_TRUE(log) << log.error().code;
  EXPECT_EQ(log->current().records(), notes(2001, 2001));
  // The torn staging folder's two files are still there after the roll-over.
  EXPECT_EQ(members_of(half),
            (std::vector<std::string>{std::string(kInitializationName), std::string(kOwnerLockName)}));
  // The roll-over's own staging folder became segment 3; the others stay.
  std::vector<std::string> expected = before;
  // The members are compared sorted, so the added name is sorted into place.
  expected.push_back("seg-00000003");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(members_of(root), expected);
}

// An open makes a missing log.lock even when it then refuses an empty root. A root with a segment
// and no lock opens and gains only the lock. A missing root fails with LOCK_FILE_OPEN_FAILED and
// is not made.
TEST_F(LogTest, AnOpenMakesAMissingLockButNothingElse) {
  const std::string root = log_path("ledger");
  make_folder(root);
  EXPECT_EQ(open_error(root).code, "SEGMENTED_LOG_SEGMENT_GAP_OR_MISSING");
  EXPECT_EQ(members_of(root), std::vector<std::string>{"log.lock"});

  const std::string unlocked = log_path("unlocked");
  make_folder(unlocked);
  write_log_directory(segment_path(unlocked, 1), spell_out_segments({2}).front());
  const auto log = NoteSegments::open(unlocked, kSchema, kLogLockTimeout);
  ASSERT_TRUE(log) << log.error().code;
  EXPECT_EQ(log->current().records(), notes(1, 2));
  EXPECT_EQ(members_of(unlocked), (std::vector<std::string>{"log.lock", "seg-00000001"}));

  EXPECT_EQ(open_error(log_path("missing")).code, "LOCK_FILE_OPEN_FAILED");
  EXPECT_FALSE(path_exists(log_path("missing")));
}

// A lone segment must carry the genesis meta. Changing records_before, the previous head or the
// previous count from what spell_out_segments writes for segment 1 gives SEGMENT_GENESIS_MISMATCH.
// A meta that numbers itself 2 inside seg-00000001 gives SEGMENT_META_MISMATCH.
TEST_F(LogTest, ALoneSegmentMustCarryTheGenesisMeta) {
  const struct {
    const char* name;
    MetaTweak tweak;
    std::string code;
  } cases[] = {
      {"records before", [](std::uint64_t, SegmentMeta& m) { m.records_before = 1; }, "SEGMENT_GENESIS_MISMATCH"},
      {"previous head", [](std::uint64_t, SegmentMeta& m) { m.previous_segment_head[5] = '1'; },
       "SEGMENT_GENESIS_MISMATCH"},
      {"previous count", [](std::uint64_t, SegmentMeta& m) { m.previous_segment_count = 1000; },
       "SEGMENT_GENESIS_MISMATCH"},
      {"segment number", [](std::uint64_t, SegmentMeta& m) { m.segment = 2; }, "SEGMENT_META_MISMATCH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tweak changes the meta as it is written; three notes are enough to give the segment
    // contents.
    write_segmented_log(log_path(c.name), spell_out_segments({3}, c.tweak));
    EXPECT_EQ(open_error(log_path(c.name)).code, c.code);
  }
}

// Open checks the link between the last two segments rule by rule: the earlier segment's number,
// the later segment's previous head and previous count, the earlier segment's full count of 1000,
// and records_before carried on. Each case breaks one rule.
TEST_F(LogTest, TheLinkBetweenTheLastTwoSegmentsIsCheckedRuleByRule) {
  // on(segment, change) turns a change of one meta into a MetaTweak that applies it only to the
  // segment with that number.
  const auto on = [](std::uint64_t segment, auto change) {
    return [segment, change](std::uint64_t s, SegmentMeta& m) {
      if (s == segment) change(m);
    };
  };
  const struct {
    const char* name;
    std::vector<std::size_t> counts;
    MetaTweak tweak;
    std::string code;
  } cases[] = {
      {"previous segment numbered wrong",
       {1000, 2},
       on(1, [](SegmentMeta& m) { m.segment = 3; }),
       "SEGMENT_LINK_MISMATCH"},
      {"previous head",
       {1000, 2},
       on(2, [](SegmentMeta& m) { m.previous_segment_head = kGenesisDigest; }),
       "SEGMENT_LINK_MISMATCH"},
      {"previous count",
       {1000, 2},
       on(2, [](SegmentMeta& m) { m.previous_segment_count = 999; }),
       "SEGMENT_LINK_MISMATCH"},
      {"a first segment of 999 records", {999, 2}, {}, "SEGMENT_LINK_MISMATCH"},
      {"records before", {1000, 2}, on(2, [](SegmentMeta& m) { m.records_before = 999; }), "SEGMENT_LINK_MISMATCH"},
      {"records before that would wrap",
       {1000, 2},
       [](std::uint64_t s, SegmentMeta& m) { m.records_before = s == 1 ? UINT64_MAX - 10 : 989; },
       "SEGMENT_LINK_MISMATCH"},
      {"last segment numbered wrong", {1000, 2}, on(2, [](SegmentMeta& m) { m.segment = 3; }), "SEGMENT_META_MISMATCH"},
  };
  // Segment 1 in the wrap case has records_before UINT64_MAX - 10; adding its 1000 records wraps
  // modulo 2^64 to 989. Segment 2 claims 989, so open must refuse the wrapped sum rather than
  // accept it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_segmented_log(log_path(c.name), spell_out_segments(c.counts, c.tweak));
    EXPECT_EQ(open_error(log_path(c.name)).code, c.code);
    // Both segments and the lock were let go, so the same open refuses the
    // same way instead of finding them held.
    EXPECT_EQ(open_error(log_path(c.name)).code, c.code);
  }
}

// With three segments, segment 1 is neither read nor verified. A flipped bit in its events and a
// marker file in it leave the open unaffected, and the log holds notes 1001 to 2500.
TEST_F(LogTest, OnlyTheLastTwoSegmentsAreReadAndVerified) {
  const std::string root = log_path("ledger");
  auto segments = spell_out_segments({1000, 1000, 500});
  segments[0].events.back() ^= 1;  // damage in segment 1 goes unseen
  write_segmented_log(root, segments);
  make_file(util::join_path(segment_path(root, 1), kMarkerName), "");
  {
    const auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
    ASSERT_TRUE(log) << log.error().code;
    EXPECT_EQ(log->previous()->meta().segment, 2u);
    // records_before of segment 3 is 1000 + 1000 from the two segments before it.
    EXPECT_EQ(log->current().meta().records_before, 2000u);
    EXPECT_EQ(records_held(*log), notes(1001, 2500));
  }
  // A marker in either segment that is read, 2 or 3, refuses the open with
  // PERSISTENCE_UNCERTAIN_MARKER_PRESENT.
  for (const std::uint64_t marked : {2u, 3u}) {
    SCOPED_TRACE(marked);
    const std::string marked_root = log_path("marked " + std::to_string(marked));
    write_segmented_log(marked_root, spell_out_segments({1000, 1000, 500}));
    make_file(util::join_path(segment_path(marked_root, marked), kMarkerName), "");
    EXPECT_EQ(open_error(marked_root).code, "PERSISTENCE_UNCERTAIN_MARKER_PRESENT");
  }
}

TEST_F(LogTest, ASecondOpenerWaitsOutItsTimeoutWhileTheLockIsHeld) {
  const std::string root = log_path("ledger");
  // Held in an optional so that reset() can let go of the lock partway through the test.
  std::optional<NoteSegments> held = NoteSegments::create(root, kSchema, kLogLockTimeout).value();
  const auto start = platform::monotonic_now();
  const auto second = NoteSegments::open(root, kSchema, kShortLockTimeout);
  // The busy result comes only after the full timeout has passed, not at once.
  EXPECT_GE(platform::monotonic_now() - start, kShortLockTimeout);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), util::ErrorCode(chained_log::codes::MACHINE_LOCK_BUSY));
  held.reset();
  // With the holder gone, the same short timeout is enough.
  EXPECT_TRUE(NoteSegments::open(root, kSchema, kShortLockTimeout));
}

// An existing folder is present. A missing path, even one below another missing folder, is absent.
// A file, or a symbolic link to a folder, is refused with SEGMENTED_LOG_NOT_DIRECTORY.
TEST_F(LogTest, ProbeTellsAbsentFromPresentAndRefusesFilesAndLinks) {
  make_folder("C:\\logs\\dir");
  make_file("C:\\logs\\file", "");
  platform::test_hooks::create_symbolic_link("C:\\logs\\link", "C:\\logs\\dir");
  const struct {
    const char* path;
    std::optional<DirectoryPresence> presence;
    std::string code;
  } cases[] = {
      {"C:\\logs\\dir", DirectoryPresence::present, ""},
      {"C:\\logs\\missing", DirectoryPresence::absent, ""},
      {"C:\\logs\\missing\\below", DirectoryPresence::absent, ""},
      {"C:\\logs\\file", std::nullopt, "SEGMENTED_LOG_NOT_DIRECTORY"},
      {"C:\\logs\\link", std::nullopt, "SEGMENTED_LOG_NOT_DIRECTORY"},
  };
  for (const auto& c : cases) {
    const auto probed = probe_log_directory(c.path);
    if (c.presence) {
      ASSERT_TRUE(probed) << c.path << " " << probed.error().code;
      EXPECT_EQ(*probed, *c.presence) << c.path;
    } else {
      ASSERT_FALSE(probed) << c.path;
      EXPECT_EQ(probed.error().code, c.code) << c.path;
    }
  }
  // The first open call fails with access_denied, and the probe reports
  // SEGMENTED_LOG_METADATA_FAILED carrying that system code.
  faults::reset();
  faults::fail_call(platform::FaultKind::open, 1, platform::win_error::access_denied);
  EXPECT_EQ(probe_log_directory("C:\\logs\\dir").error(),
            util::ErrorCode(chained_log::codes::SEGMENTED_LOG_METADATA_FAILED, platform::win_error::access_denied));
}

}  // namespace
}  // namespace kestrane::chained_log::testing
