#include "chained_log/unacknowledged_tail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chained_log/chained_log.h"
#include "chained_log/codes.h"
#include "log_files.h"
#include "support/sweeps/crash_sweep.h"
#include "support/sweeps/fault_sweep.h"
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
};

// What an unfinished append can leave: the event frame in part or whole,
// then part of its anchor frame.
struct TailRow {
  const char* what;
  std::size_t event_bytes;   // of the third event frame
  std::size_t anchor_bytes;  // of the third anchor frame
};

std::vector<TailRow> tail_rows(const Shapes& shapes) {
  const std::size_t event = shapes.third_event.size();
  const std::size_t anchor = shapes.third_anchor.size();
  return {{"the first byte of the event's length", 1, 0},
          {"the event's length whole, nothing of its payload", 4, 0},
          {"the event frame but its last byte", event - 1, 0},
          {"the whole event frame", event, 0},
          {"the whole event frame and a byte of its anchor", event, 1},
          {"the whole event frame and its anchor but the last byte", event, anchor - 1}};
}

// The tail that a kill between the two flushes leaves.
constexpr std::size_t kWholeEvent = 3;

LogFiles with_tail(const Shapes& shapes, const TailRow& row) {
  LogFiles files = shapes.acknowledged;
  files.events = plus(files.events, part_of(shapes.third_event, row.event_bytes));
  files.anchors = plus(files.anchors, part_of(shapes.third_anchor, row.anchor_bytes));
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
    const auto prefix = find_acknowledged_prefix(files.events, files.anchors, kSegmentCapacity);
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->events_end, whole.events_end);
    EXPECT_EQ(prefix->anchors_end, whole.anchors_end);
  }
  const auto untouched = find_acknowledged_prefix(shapes.three.events, shapes.three.anchors, kSegmentCapacity).value();
  EXPECT_EQ(untouched.events_end, shapes.three.events.size());
  EXPECT_EQ(untouched.anchors_end, shapes.three.anchors.size());
  const auto empty = find_acknowledged_prefix({}, {}, kSegmentCapacity).value();
  EXPECT_EQ(empty.events_end + empty.anchors_end, 0U);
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
  LogFiles damaged = with_tail(kWholeEvent);
  damaged.events[10] ^= 0x01;  // inside the first event's payload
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
  return {
      {"two event frames beyond the last anchor", two_events, codes::DURABLE_HEAD_HIGHWATER_MISMATCH},
      {"an events file shorter than the last anchor's event_end", rolled_back, codes::TORN_RECORD},
      {"a whole anchor frame with no event under it", bare_anchor, codes::DURABLE_HEAD_HIGHWATER_MISMATCH},
      {"a damaged frame before the tail", damaged, codes::RECORD_DIGEST_MISMATCH},
      {"a length no append writes beyond the anchors", zero_length, codes::FRAME_LENGTH_INVALID},
      {"an anchor missing in the middle", missing_anchor, codes::DURABLE_HEAD_HIGHWATER_MISMATCH},
  };
}

class UnacknowledgedTail : public LogTest {};

TEST_F(UnacknowledgedTail, AWriterCutsItOffAndOpensWithEveryAcknowledgedRecordAReaderChangesNothing) {
  const Shapes shapes;
  std::size_t index = 0;
  for (const TailRow& row : tail_rows(shapes)) {
    SCOPED_TRACE(row.what);
    const std::string dir = log_path(std::to_string(index++));
    const LogFiles files = with_tail(shapes, row);
    write_log_directory(dir, files);

    const auto read = NoteLog::open(dir, kSchema, TailPolicy::refuse);
    ASSERT_FALSE(read);
    EXPECT_EQ(read_log_directory(dir).events, files.events) << "a reader changed the log";
    EXPECT_EQ(read_log_directory(dir).anchors, files.anchors) << "a reader changed the log";
    {
      auto written = NoteLog::open(dir, kSchema, TailPolicy::cut_unacknowledged);
      ASSERT_TRUE(written) << written.error().code;
      EXPECT_EQ(written->records(), (std::vector<Note>{note(1), note(2)}));
      ASSERT_TRUE(written->append(note(3)));
    }
    EXPECT_EQ(read_log_directory(dir).events, shapes.three.events);
    EXPECT_EQ(read_log_directory(dir).anchors, shapes.three.anchors);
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
  write_log_directory(dir, with_tail(kWholeEvent + 1));
  const MemberFilter none;
  const auto read = open_journal_log<Note, SegmentMeta>(dir, kSchema, 400, none, TailPolicy::refuse);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, codes::TORN_OR_EXCESS_RECORDS);
  const auto written = open_journal_log<Note, SegmentMeta>(dir, kSchema, 400, none, TailPolicy::cut_unacknowledged);
  ASSERT_TRUE(written) << written.error().code;
  EXPECT_EQ(written->log.records().size(), 2U);
}

// ---- The cut itself, failing or stopped at each of its calls.

const std::string kCutLogDir = "C:\\log";

// A tail cut back by an open whose calls fail or stop: the open reports a
// refusal or the acknowledged records, and the next writer's open always gets
// every acknowledged record.
void check_next_writer_opens() {
  const auto next = NoteLog::open(kCutLogDir, kSchema, TailPolicy::cut_unacknowledged);
  ASSERT_TRUE(next) << next.error().code;
  EXPECT_EQ(next->records(), (std::vector<Note>{note(1), note(2)}));
}

test_support::FaultScenario cut_back(std::size_t row, std::optional<util::ErrorCode>& refusal) {
  return {[row] { write_log_directory(kCutLogDir, with_tail(row)); },
          [&refusal] {
            refusal.reset();
            const auto opened = NoteLog::open(kCutLogDir, kSchema, TailPolicy::cut_unacknowledged);
            if (!opened) {
              refusal = opened.error();
              return;
            }
            EXPECT_EQ(opened->records(), (std::vector<Note>{note(1), note(2)}));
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
  for (const std::size_t row : {std::size_t{1}, kWholeEvent, kWholeEvent + 2}) {
    SCOPED_TRACE(row);
    std::optional<util::ErrorCode> refusal;
    EXPECT_GT(test_support::sweep_failing_calls(cut_back(row, refusal), kCutCalls, platform::win_error::io_device),
              10U);
    EXPECT_GT(test_support::sweep_stopping_after_calls(cut_back(row, refusal), kCutCalls), 10U);
  }
}

TEST(UnacknowledgedTailCut, APowerCutDuringTheCutLeavesALogTheNextWriterCutsOrOpens) {
  std::optional<util::ErrorCode> refusal;
  const test_support::FaultScenario cut = cut_back(kWholeEvent + 2, refusal);
  constexpr platform::FaultKind kinds[] = {platform::FaultKind::set_length, platform::FaultKind::flush};
  EXPECT_GT(test_support::sweep_power_cuts({cut.setup, cut.act, [](const auto&) { check_next_writer_opens(); }}, kinds),
            8U);
}

// ---- Appends cut short by a power cut at any point: a writer's open gets
// every acknowledged record, and at most the one under way, unless a failed
// append left its marker.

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
         const auto opened = NoteLog::open(kCutLogDir, kSchema, TailPolicy::cut_unacknowledged);
         if (!opened) {
           EXPECT_TRUE(failed && !point.stopped) << describe(point) << ": " << opened.error().code;
           EXPECT_EQ(opened.error().code, codes::PERSISTENCE_UNCERTAIN_MARKER_PRESENT);
           return;
         }
         ASSERT_GE(opened->records().size(), acknowledged) << describe(point);
         EXPECT_LE(opened->records().size(), acknowledged + 1) << describe(point);
       }});
  EXPECT_GT(runs, 80U);
}

}  // namespace
}  // namespace kestrane::chained_log::testing
