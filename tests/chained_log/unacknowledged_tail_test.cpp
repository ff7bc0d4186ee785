#include "chained_log/unacknowledged_tail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chained_log/chained_log.h"
#include "chained_log/codes.h"
#include "chained_log/frame.h"
#include "chained_log/records.h"
#include "log_files.h"
#include "support/sweeps/crash_sweep.h"
#include "support/sweeps/fault_sweep.h"
#include "util/byte_writer.h"
#include "util/json_record.h"
#include "util/path_text.h"

// An append killed part way leaves a tail that no caller acted on; an open
// that may write cuts it off, and anything more than such a tail is refused
// exactly as before, by every open.
namespace kestrane::chained_log::testing {
namespace {

util::Bytes part_of(const util::Bytes& frame, std::size_t length) {
  return util::Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
}

util::Bytes plus(util::Bytes file, const util::Bytes& more) {
  file.insert(file.end(), more.begin(), more.end());
  return file;
}

// A log of two acknowledged records, and the frames of a third whose append
// never returned.
struct Shapes {
  LogFiles acknowledged = spell_out_log(2);
  LogFiles three = spell_out_log(3);
  util::Bytes third_event = frames_of(three.events).back();
  util::Bytes third_anchor = frames_of(three.anchors).back();
  std::size_t largest_anchor = largest_anchor_frame(kSchema, kSegmentCapacity);
};

// What one write of a frame left in its file: its first `written` bytes, then
// zeros up to `length` bytes in all, where a power cut kept the length the
// write gave the file but not the bytes.
struct Left {
  std::size_t written = 0;
  std::size_t length = 0;
};

// The bytes a write left of `frame`.
util::Bytes left_of(const util::Bytes& frame, const Left& left) {
  util::Bytes bytes = part_of(frame, std::min(left.written, frame.size()));
  bytes.resize(left.length, 0);
  return bytes;
}

// What an unfinished append left of the third record: of its event frame,
// then of its anchor frame.
struct TailRow {
  const char* what;
  Left event;
  Left anchor;
};

// The first `count` bytes of a frame, or only zeros in their place.
Left first_bytes(std::size_t count) { return {count, count}; }
Left zeros(std::size_t count) { return {0, count}; }

std::vector<TailRow> tail_rows(const Shapes& shapes) {
  const std::size_t event = shapes.third_event.size();
  const std::size_t anchor = shapes.third_anchor.size();
  return {
      {"the first byte of the event's length", first_bytes(1), {}},
      {"the event's length whole, nothing of its payload", first_bytes(4), {}},
      {"the event frame but its last byte", first_bytes(event - 1), {}},
      {"the whole event frame", first_bytes(event), {}},
      {"the whole event frame and a byte of its anchor", first_bytes(event), first_bytes(1)},
      {"the whole event frame and its anchor but the last byte", first_bytes(event), first_bytes(anchor - 1)},
      {"zeros the length of the event frame", zeros(event), {}},
      {"4 KiB of zeros in the events", zeros(4096), {}},
      {"the largest frame's length of zeros in the events", zeros(kMaxFrameBytes), {}},
      {"10 bytes of the event frame, then zeros to its length", {10, event}, {}},
      {"the event frame but the end of its digest, zeros there", {event - 8, event}, {}},
      {"the whole event frame, then zeros the length of its anchor", first_bytes(event), zeros(anchor)},
      {"the whole event frame, then 10 bytes of its anchor and zeros to its length", first_bytes(event), {10, anchor}},
      {"the whole event frame, then the largest anchor frame's length of zeros", first_bytes(event),
       zeros(shapes.largest_anchor)}};
}

// Rows the sweeps below start from: an event's length alone, the tail a kill
// between the two flushes leaves, a torn anchor, and a power cut's zeros in
// each file.
constexpr std::size_t kLengthOnly = 1;
constexpr std::size_t kWholeEvent = 3;
constexpr std::size_t kTornAnchor = 5;
constexpr std::size_t kZeroedEvent = 6;
constexpr std::size_t kZeroedAnchor = 11;

LogFiles with_tail(const Shapes& shapes, const TailRow& row) {
  LogFiles files = shapes.acknowledged;
  files.events = plus(files.events, left_of(shapes.third_event, row.event));
  files.anchors = plus(files.anchors, left_of(shapes.third_anchor, row.anchor));
  return files;
}

LogFiles with_tail(std::size_t row) {
  const Shapes shapes;
  return with_tail(shapes, tail_rows(shapes)[row]);
}

TEST(AcknowledgedPrefix, TheAnchorsFixItWhateverOneUnfinishedAppendLeftBeyond) {
  const Shapes shapes;
  const AcknowledgedPrefix whole{shapes.acknowledged.events.size(), shapes.acknowledged.anchors.size()};
  for (const TailRow& row : tail_rows(shapes)) {
    SCOPED_TRACE(row.what);
    const LogFiles files = with_tail(shapes, row);
    const auto prefix = find_acknowledged_prefix(files.events, files.anchors, kSchema, kSegmentCapacity);
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->events_end, whole.events_end);
    EXPECT_EQ(prefix->anchors_end, whole.anchors_end);
  }
  const auto untouched =
      find_acknowledged_prefix(shapes.three.events, shapes.three.anchors, kSchema, kSegmentCapacity).value();
  EXPECT_EQ(untouched.events_end, shapes.three.events.size());
  EXPECT_EQ(untouched.anchors_end, shapes.three.anchors.size());
  const auto empty = find_acknowledged_prefix({}, {}, kSchema, kSegmentCapacity).value();
  EXPECT_EQ(empty.events_end + empty.anchors_end, 0U);
}

// A last anchor that a disk damaged after its append returned, into a shape
// an unfinished append leaves, cannot be told from one: the record under it
// is left out of the prefix, as it was never acknowledged.
TEST(AcknowledgedPrefix, ALastAnchorDamagedLikeAnUnfinishedOneLeavesItsRecordOut) {
  const Shapes shapes;
  const LogFiles one = spell_out_log(1);
  const std::size_t last = shapes.acknowledged.anchors.size() - frames_of(shapes.acknowledged.anchors).back().size();
  const auto damaged = [&shapes, last](const std::function<void(util::Bytes&)>& damage) {
    LogFiles files = shapes.acknowledged;
    util::Bytes anchor(files.anchors.begin() + static_cast<std::ptrdiff_t>(last), files.anchors.end());
    damage(anchor);
    files.anchors.resize(last);
    files.anchors = plus(files.anchors, anchor);
    return files;
  };
  const struct {
    const char* what;
    LogFiles files;
  } rows[] = {
      {"lost", damaged([](util::Bytes& anchor) { anchor.clear(); })},
      {"cut short inside its frame", damaged([](util::Bytes& anchor) { anchor.resize(anchor.size() - 10); })},
      {"zeroed", damaged([](util::Bytes& anchor) { std::fill(anchor.begin(), anchor.end(), 0); })},
      {"its last 8 bytes zeroed", damaged([](util::Bytes& anchor) { std::fill(anchor.end() - 8, anchor.end(), 0); })},
      {"its length raised by one", damaged([](util::Bytes& anchor) { ++anchor[kFrameLengthBytes - 1]; })},
      {"a changed byte, its digest ending in zero", damaged([](util::Bytes& anchor) {
         anchor[kFrameLengthBytes + 1] ^= 0x01;
         anchor.back() = 0;
       })},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto prefix = find_acknowledged_prefix(row.files.events, row.files.anchors, kSchema, kSegmentCapacity);
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->events_end, one.events.size());
    EXPECT_EQ(prefix->anchors_end, one.anchors.size());
  }
}

// The bound is an anchor of the longest sequence and event end the log can hold.
TEST(AcknowledgedPrefix, TheLargestAnchorFrameIsThatOfTheLongestNumbers) {
  const std::string digest(64, '0');
  const HeadAnchor longest{std::string(kSchema), kLogId, 1000, digest, 8'388'608, digest};
  EXPECT_EQ(largest_anchor_frame(kSchema, kSegmentCapacity),
            util::serialize_record_bytes(longest).size() + kFrameOverheadBytes);
  EXPECT_EQ(largest_anchor_frame(kSchema, 400), largest_anchor_frame(kSchema, kSegmentCapacity) - 1);
  EXPECT_GT(largest_anchor_frame(kSchema, kSegmentCapacity), Shapes().third_anchor.size());
}

// Shapes no unfinished append leaves: each is refused by every open, and no
// open changes a byte of it.
struct RefusedRow {
  const char* what;
  LogFiles files;
  util::Code code;  // what every open answers
};

std::vector<RefusedRow> refused_shapes() {
  const Shapes shapes;
  const LogFiles four = spell_out_log(4);
  const std::vector<util::Bytes> events = frames_of(four.events);
  const std::vector<util::Bytes> anchors = frames_of(four.anchors);
  const std::size_t event = shapes.third_event.size();
  const auto tail = [&shapes](const Left& event_left, const Left& anchor_left) {
    return with_tail(shapes, {"", event_left, anchor_left});
  };
  LogFiles damaged = with_tail(kWholeEvent);
  damaged.events[10] ^= 0x01;  // inside the first event's payload
  LogFiles damaged_anchor = shapes.acknowledged;
  damaged_anchor.anchors[damaged_anchor.anchors.size() - 40] ^= 0x01;  // inside the last anchor's payload
  LogFiles zero_length = shapes.acknowledged;
  zero_length.events = plus(zero_length.events, util::Bytes{0, 0, 0, 0, 1});
  LogFiles two_events = shapes.acknowledged;
  two_events.events = joined({events[0], events[1], events[2], events[3]});
  LogFiles rolled_back = shapes.three;
  rolled_back.events = part_of(shapes.three.events, shapes.three.events.size() - 1);
  LogFiles bare_anchor = shapes.acknowledged;
  bare_anchor.anchors = shapes.three.anchors;
  LogFiles missing_anchor = four;
  missing_anchor.anchors = joined({anchors[0], anchors[2], anchors[3]});
  LogFiles zeros_after_whole = tail(first_bytes(event), {});
  // The last anchor's length field raised to name a frame one byte longer
  // than any anchor an append writes.
  LogFiles anchor_beyond_largest = shapes.acknowledged;
  util::ByteWriter beyond;
  beyond.write_u32_be(static_cast<std::uint32_t>(shapes.largest_anchor + 1 - kFrameOverheadBytes));
  std::copy(beyond.bytes().begin(), beyond.bytes().end(),
            anchor_beyond_largest.anchors.end() -
                static_cast<std::ptrdiff_t>(frames_of(shapes.acknowledged.anchors).back().size()));
  zeros_after_whole.events.resize(zeros_after_whole.events.size() + 100, 0);
  return {
      {"two event frames beyond the last anchor", two_events, codes::DURABLE_HEAD_HIGHWATER_MISMATCH},
      {"an events file shorter than the last anchor's event_end", rolled_back, codes::TORN_RECORD},
      {"a whole anchor frame with no event under it", bare_anchor, codes::DURABLE_HEAD_HIGHWATER_MISMATCH},
      {"a damaged frame before the tail", damaged, codes::RECORD_DIGEST_MISMATCH},
      {"the last acknowledged anchor damaged", damaged_anchor, codes::RECORD_DIGEST_MISMATCH},
      {"a length no append writes beyond the anchors", zero_length, codes::FRAME_LENGTH_INVALID},
      {"an anchor missing in the middle", missing_anchor, codes::DURABLE_HEAD_HIGHWATER_MISMATCH},
      {"part of an event frame and part of its anchor frame", tail(first_bytes(event - 1), first_bytes(1)),
       codes::TORN_RECORD},
      {"zeros where the event was and part of its anchor frame", tail(zeros(event), first_bytes(1)),
       codes::FRAME_LENGTH_INVALID},
      {"a whole event frame and zeros after it", zeros_after_whole, codes::FRAME_LENGTH_INVALID},
      {"the last anchor's length raised beyond the largest anchor frame", anchor_beyond_largest, codes::TORN_RECORD},
      {"10 bytes of the event frame and zeros beyond its length", tail({10, event + 1}, {}),
       codes::RECORD_DIGEST_MISMATCH},
      {"more zeros in the events than the largest frame", tail(zeros(kMaxFrameBytes + 1), {}),
       codes::FRAME_LENGTH_INVALID},
      {"the whole event frame and more zeros than the largest anchor frame",
       tail(first_bytes(event), zeros(shapes.largest_anchor + 1)), codes::FRAME_LENGTH_INVALID},
  };
}

class UnacknowledgedTail : public LogTest {};

void expect_files(std::string_view dir, const LogFiles& expected, const char* why) {
  const LogFiles found = read_log_directory(dir);
  EXPECT_EQ(found.events, expected.events) << why;
  EXPECT_EQ(found.anchors, expected.anchors) << why;
}

// A writer's open reads past the tail and holds it: dropped without going
// on, it leaves every byte; going on, it cuts the tail, by its append or
// once its own checks passed.
TEST_F(UnacknowledgedTail, AWriterOpensWithEveryAcknowledgedRecordAndCutsOnlyWhenItGoesOn) {
  const Shapes shapes;
  std::size_t index = 0;
  for (const TailRow& row : tail_rows(shapes)) {
    SCOPED_TRACE(row.what);
    const std::string appended = log_path("appended-" + std::to_string(index));
    const std::string cut = log_path("cut-" + std::to_string(index++));
    const LogFiles files = with_tail(shapes, row);
    write_log_directory(appended, files);
    write_log_directory(cut, files);

    ASSERT_FALSE(NoteLog::open(appended, kSchema, TailPolicy::refuse));
    expect_files(appended, files, "a reader changed the log");
    {
      const auto refused = NoteLog::open(appended, kSchema, TailPolicy::cut_unacknowledged);
      ASSERT_TRUE(refused) << refused.error().code;
      EXPECT_EQ(refused->records(), (std::vector<Note>{note(1), note(2)}));
    }
    expect_files(appended, files, "a writer that did not go on changed the log");
    {
      auto writer = NoteLog::open(appended, kSchema, TailPolicy::cut_unacknowledged);
      ASSERT_TRUE(writer) << writer.error().code;
      ASSERT_TRUE(writer->append(note(3)));
    }
    expect_files(appended, shapes.three, "the append did not land where the tail was");
    {
      auto writer = NoteLog::open(cut, kSchema, TailPolicy::cut_unacknowledged);
      ASSERT_TRUE(writer) << writer.error().code;
      ASSERT_TRUE(writer->cut_unacknowledged_tail());
    }
    expect_files(cut, shapes.acknowledged, "the cut left more or less than the acknowledged records");
  }
}

TEST_F(UnacknowledgedTail, AnyOtherShapeIsRefusedAsBeforeAndLeftUntouched) {
  std::size_t index = 0;
  for (const RefusedRow& row : refused_shapes()) {
    SCOPED_TRACE(row.what);
    const std::string dir = log_path(std::to_string(index++));
    write_log_directory(dir, row.files);
    for (const TailPolicy policy : {TailPolicy::refuse, TailPolicy::cut_unacknowledged}) {
      const auto opened = NoteLog::open(dir, kSchema, policy);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().code, row.code);
      EXPECT_EQ(read_log_directory(dir).events, row.files.events);
      EXPECT_EQ(read_log_directory(dir).anchors, row.files.anchors);
    }
  }
}

TEST_F(UnacknowledgedTail, APoisonedLogStaysRefusedWithItsTail) {
  const std::string dir = log_path("poisoned");
  const LogFiles files = with_tail(kWholeEvent);
  write_log_directory(dir, files);
  make_file(util::join_path(dir, kMarkerName), util::as_bytes(std::string_view("uncertain\n")));
  const auto opened = NoteLog::open(dir, kSchema, TailPolicy::cut_unacknowledged);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, codes::PERSISTENCE_UNCERTAIN_MARKER_PRESENT);
  EXPECT_EQ(read_log_directory(dir).events, files.events);
}

TEST_F(UnacknowledgedTail, AJournalLogIsCutBackToo) {
  const std::string dir = log_path("journal");
  write_log_directory(dir, with_tail(kZeroedAnchor));
  const MemberFilter none;
  const auto read = open_journal_log<Note, SegmentMeta>(dir, kSchema, 400, none, TailPolicy::refuse);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, codes::FRAME_LENGTH_INVALID);
  {
    auto written = open_journal_log<Note, SegmentMeta>(dir, kSchema, 400, none, TailPolicy::cut_unacknowledged);
    ASSERT_TRUE(written) << written.error().code;
    EXPECT_EQ(written->log.records().size(), 2U);
    EXPECT_TRUE(written->log.cut_unacknowledged_tail());
  }
  EXPECT_EQ(read_log_directory(dir).anchors, Shapes().acknowledged.anchors);
}

// ---- The cut itself, failing or stopped at each of its calls.

const std::string kCutLogDir = "C:\\log";

// A tail cut back by a writer whose calls fail or stop: it reports a refusal
// or the acknowledged records, and the next writer always gets every
// acknowledged record and, going on, leaves exactly them.
void check_next_writer_opens() {
  {
    auto next = NoteLog::open(kCutLogDir, kSchema, TailPolicy::cut_unacknowledged);
    ASSERT_TRUE(next) << next.error().code;
    EXPECT_EQ(next->records(), (std::vector<Note>{note(1), note(2)}));
    ASSERT_TRUE(next->cut_unacknowledged_tail());
  }
  EXPECT_EQ(read_log_directory(kCutLogDir).events, Shapes().acknowledged.events);
  EXPECT_EQ(read_log_directory(kCutLogDir).anchors, Shapes().acknowledged.anchors);
}

test_support::FaultScenario cut_back(std::size_t row, std::optional<util::ErrorCode>& refusal) {
  return {[row] { write_log_directory(kCutLogDir, with_tail(row)); },
          [&refusal] {
            refusal.reset();
            auto opened = NoteLog::open(kCutLogDir, kSchema, TailPolicy::cut_unacknowledged);
            if (!opened) {
              refusal = opened.error();
              return;
            }
            EXPECT_EQ(opened->records(), (std::vector<Note>{note(1), note(2)}));
            if (auto cut = opened->cut_unacknowledged_tail(); !cut) refusal = cut.error();
          },
          [&refusal](const test_support::FaultPoint* point) {
            if (point == nullptr) {
              EXPECT_FALSE(refusal) << refusal->code;
            }
            check_next_writer_opens();
          }};
}

constexpr platform::FaultKind kCutCalls[] = {platform::FaultKind::open,       platform::FaultKind::read,
                                             platform::FaultKind::file_info,  platform::FaultKind::list_directory,
                                             platform::FaultKind::set_length, platform::FaultKind::flush};

TEST(UnacknowledgedTailCut, EveryFailedCallLeavesALogTheNextWriterCutsOrOpens) {
  for (const std::size_t row : {kLengthOnly, kWholeEvent, kTornAnchor, kZeroedEvent, kZeroedAnchor}) {
    SCOPED_TRACE(row);
    std::optional<util::ErrorCode> refusal;
    EXPECT_GT(test_support::sweep_failing_calls(cut_back(row, refusal), kCutCalls, platform::win_error::io_device),
              10U);
    EXPECT_GT(test_support::sweep_stopping_after_calls(cut_back(row, refusal), kCutCalls), 10U);
  }
}

TEST(UnacknowledgedTailCut, APowerCutDuringTheCutLeavesALogTheNextWriterCutsOrOpens) {
  for (const std::size_t row : {kTornAnchor, kZeroedAnchor}) {
    SCOPED_TRACE(row);
    std::optional<util::ErrorCode> refusal;
    const test_support::FaultScenario cut = cut_back(row, refusal);
    constexpr platform::FaultKind kinds[] = {platform::FaultKind::set_length, platform::FaultKind::flush};
    EXPECT_GT(
        test_support::sweep_power_cuts({cut.setup, cut.act, [](const auto&) { check_next_writer_opens(); }}, kinds),
        8U);
  }
}

// ---- Appends cut short by a power cut at any point: a writer's open gets
// every acknowledged record, and at most the one under way, and going on
// leaves a log every reader opens; or, when a failed append left its marker,
// it refuses and leaves the log as it was.

TEST(UnacknowledgedTailCut, AfterAPowerCutDuringAppendsAWriterOpensWithEveryAcknowledgedRecord) {
  std::size_t acknowledged = 0;
  bool failed = false;
  const auto runs = test_support::sweep_power_cuts(
      {[] { write_log_directory(kCutLogDir, spell_out_log(1)); },
       [&acknowledged, &failed] {
         acknowledged = 1;
         failed = false;
         auto log = NoteLog::open(kCutLogDir, kSchema);
         if (!log) return;
         for (std::uint64_t value = 2; value <= 4; ++value) {
           if (!log->append(note(value))) {
             failed = true;
             return;
           }
           acknowledged = value;
         }
       },
       [&acknowledged, &failed](const test_support::CrashPoint& point) {
         const LogFiles before = read_log_directory(kCutLogDir);
         {
           auto opened = NoteLog::open(kCutLogDir, kSchema, TailPolicy::cut_unacknowledged);
           if (!opened) {
             EXPECT_TRUE(failed && !point.stopped) << describe(point) << ": " << opened.error().code;
             EXPECT_EQ(opened.error().code, codes::PERSISTENCE_UNCERTAIN_MARKER_PRESENT);
             EXPECT_EQ(read_log_directory(kCutLogDir).events, before.events) << describe(point);
             EXPECT_EQ(read_log_directory(kCutLogDir).anchors, before.anchors) << describe(point);
             return;
           }
           ASSERT_GE(opened->records().size(), acknowledged) << describe(point);
           EXPECT_LE(opened->records().size(), acknowledged + 1) << describe(point);
           ASSERT_TRUE(opened->cut_unacknowledged_tail());
         }
         const auto read = NoteLog::open(kCutLogDir, kSchema, TailPolicy::refuse);
         EXPECT_TRUE(read) << describe(point) << ": " << read.error().code;
       }});
  EXPECT_GT(runs, 80U);
}

}  // namespace
}  // namespace kestrane::chained_log::testing
