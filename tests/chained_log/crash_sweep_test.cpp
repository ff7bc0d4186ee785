#include "support/sweeps/crash_sweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chained_log/chained_log.h"
#include "chained_log/directory_probe.h"
#include "chained_log/frame.h"
#include "chained_log/segmented_log.h"
#include "log_files.h"
#include "segmented_files.h"
#include "support/sweeps/sweep_parts.h"
#include "util/path_text.h"

// Every log operation that writes runs with the power cut at each point where
// it changes the disk, under each cut: afterwards every acknowledged record is
// on disk, and the log opens holding them (and at most the one record under
// way) or, only while an operation was under way, refuses with its code.
namespace kestrane::chained_log::testing {
namespace {

using test_support::CrashPoint;
using test_support::CrashScenario;

// The plain log itself, or the current segment of a segmented log: where
// appends go.
const NoteLog& current_segment(const NoteLog& log) { return log; }
const NoteSegments::Segment& current_segment(const NoteSegments& log) { return log.current(); }
std::vector<Note> records_of(const NoteLog& log) { return log.records(); }
std::vector<Note> records_of(const NoteSegments& log) { return records_held(log); }

// What the act had acknowledged when the power went.
struct Acknowledged {
  bool made = false;          // the create or open returned the log
  std::vector<Note> records;  // every record of the log acknowledged, in order
  // The segment that took the last acknowledged record (or that the log had
  // when made), with its own records and the lengths of its two files then.
  std::string segment_dir;
  std::vector<Note> segment_records;
  std::uint64_t events_len = 0;
  std::uint64_t anchors_len = 0;
  bool under_way = false;  // an operation had begun and was not acknowledged

  void begin() { under_way = true; }

  template <typename Log>
  void acknowledge(const Log& log) {
    const auto& segment = current_segment(log);
    made = true;
    records = records_of(log);
    segment_dir = segment.dir();
    segment_records = segment.records();
    events_len = segment.events_len();
    anchors_len = segment.anchors_len();
    under_way = false;
  }
};

template <typename Log>
void append_notes(Log& log, std::uint64_t first, std::uint64_t last, Acknowledged& ack) {
  for (std::uint64_t value = first; value <= last; ++value) {
    ack.begin();
    if (!log.append(note(value))) return;
    ack.acknowledge(log);
  }
}

// The record files of the acknowledged segment begin with exactly the frames
// it had when it acknowledged its last record.
void expect_acknowledged_frames(const Acknowledged& ack) {
  const util::Bytes events = read_file(util::join_path(ack.segment_dir, kEventsName));
  const util::Bytes anchors = read_file(util::join_path(ack.segment_dir, kAnchorsName));
  ASSERT_GE(events.size(), ack.events_len);
  ASSERT_GE(anchors.size(), ack.anchors_len);
  constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
  const auto event_frames = read_framed_records(util::ByteView(events).first(ack.events_len), kNoLimit);
  const auto anchor_frames = read_framed_records(util::ByteView(anchors).first(ack.anchors_len), kNoLimit);
  ASSERT_TRUE(event_frames && anchor_frames);
  ASSERT_EQ(event_frames->size(), ack.segment_records.size());
  EXPECT_EQ(anchor_frames->size(), ack.segment_records.size());
  for (std::size_t i = 0; i < event_frames->size(); ++i) {
    const auto envelope = util::parse_strict_record<Envelope<Note>>((*event_frames)[i].payload);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->record, ack.segment_records[i]);
  }
}

// What reopening found: the records, or the code of the refusal.
struct Reopened {
  std::optional<std::vector<Note>> records;
  std::string refusal;
};

void expect_failure_reported(const Acknowledged& ack, const CrashPoint& point) {
  if (point.call && point.call->kind != platform::FaultKind::rename) {
    // Only a failed rename may be tried again and come right.
    EXPECT_TRUE(ack.under_way) << "a failed call was reported as success";
  }
}

void check_after_cut(const Acknowledged& ack, const Reopened& reopened, const CrashPoint& point) {
  expect_failure_reported(ack, point);
  if (reopened.records) {
    const std::vector<Note>& held = *reopened.records;
    ASSERT_GE(held.size(), ack.records.size()) << "an acknowledged record is gone";
    EXPECT_TRUE(std::equal(ack.records.begin(), ack.records.end(), held.begin()));
    EXPECT_LE(held.size(), ack.records.size() + (ack.under_way ? 1 : 0));
  } else {
    EXPECT_TRUE(ack.under_way) << "refused with nothing under way: " << reopened.refusal;
  }
  if (ack.made) expect_acknowledged_frames(ack);
}

// Opens the log and lets it go again, so that its files are free for a look.
Reopened reopened_log(const std::string& dir) {
  const auto log = NoteLog::open(dir, kSchema);
  if (!log) return {std::nullopt, std::string(log.error().code.text())};
  return {log->records(), ""};
}

Reopened reopened_segments(const std::string& root) {
  const auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
  if (!log) return {std::nullopt, std::string(log.error().code.text())};
  return {records_held(*log), ""};
}

// ---- A plain log: made, then appended to; opened again, then appended to.

const std::string kDir = "C:\\log";

TEST(ChainedLogCrashes, CreateAndAppendLoseNothingAcknowledged) {
  Acknowledged ack;
  const auto runs = test_support::sweep_power_cuts(
      {nullptr,
       [&ack] {
         ack = Acknowledged{};
         ack.begin();
         auto log = NoteLog::create(kDir, kSchema, kLogId, kFirstSegment);
         if (!log) return;
         ack.acknowledge(*log);
         append_notes(*log, 1, 3, ack);
       },
       [&ack](const CrashPoint& point) { check_after_cut(ack, reopened_log(kDir), point); }});
  EXPECT_GT(runs, 200u);
}

TEST(ChainedLogCrashes, AppendsToAnOpenedLogLoseNothingAcknowledged) {
  Acknowledged ack;
  const auto runs = test_support::sweep_power_cuts(
      {[] { write_log_directory(kDir, spell_out_log(2)); },
       [&ack] {
         ack = Acknowledged{};
         ack.records = notes(1, 2);  // durable before
         ack.begin();
         auto log = NoteLog::open(kDir, kSchema);
         if (!log) return;
         ack.acknowledge(*log);
         append_notes(*log, 3, 4, ack);
       },
       [&ack](const CrashPoint& point) { check_after_cut(ack, reopened_log(kDir), point); }});
  EXPECT_GT(runs, 50u);
}

// ---- Segmented logs: made in place, rolled over, and made through a staging directory.

const std::string kRoot = "C:\\ledger";

TEST(SegmentedLogCrashes, CreateInPlaceAndAppendLoseNothingAcknowledged) {
  Acknowledged ack;
  const auto runs = test_support::sweep_power_cuts(
      {nullptr,
       [&ack] {
         ack = Acknowledged{};
         ack.begin();
         auto log = NoteSegments::create(kRoot, kSchema, kLogLockTimeout);
         if (!log) return;
         ack.acknowledge(*log);
         append_notes(*log, 1, 2, ack);
       },
       [&ack](const CrashPoint& point) { check_after_cut(ack, reopened_segments(kRoot), point); }});
  EXPECT_GT(runs, 200u);
}

// After a cut during a roll-over the log opens with every acknowledged record
// and takes the next append. Only a record's own append may leave a torn or
// poisoned tail, in a segment that stands whole, which refuses as every such
// tail does.
void check_roll_over_after_cut(const Acknowledged& ack, const CrashPoint& point) {
  const Reopened reopened = reopened_segments(kRoot);
  check_after_cut(ack, reopened, point);
  if (!reopened.records) {
    EXPECT_EQ(meta_on_disk(segment_path(kRoot, 2)).segment, 2u) << reopened.refusal;
    return;
  }
  auto log = NoteSegments::open(kRoot, kSchema, kLogLockTimeout);
  ASSERT_TRUE(log) << log.error().code;
  EXPECT_TRUE(log->append(note(static_cast<std::uint64_t>(reopened.records->size()) + 1)));
  EXPECT_EQ(log->current().meta().segment, 2u);
}

// A full segment, opened before the power is watched (its open writes
// nothing durable), beside the staging folder of a roll-over stopped
// earlier; then the append that rolls over and one more. Every run verifies
// 1,000 records three times, so each cut gets tests of its own, each running
// a part of its sweep, to run side by side.
void sweep_roll_over(const platform::crash_model::PowerCut& cut, test_support::SweepShare share) {
  std::optional<NoteSegments> full;
  Acknowledged ack;
  const auto runs = test_support::sweep_power_cuts(
      {[&full] {
         write_segmented_log(kRoot, spell_out_segments({1000}));
         make_folder(util::join_path(kRoot, "seg-00000002.staging-" + std::string(32, 'e')));
         auto opened = NoteSegments::open(kRoot, kSchema, kLogLockTimeout);
         ASSERT_TRUE(opened);
         full.emplace(std::move(opened).value());
       },
       [&full, &ack] {
         ack = Acknowledged{};
         ack.acknowledge(*full);
         append_notes(*full, 1001, 1002, ack);
         full.reset();
       },
       [&ack](const CrashPoint& point) { check_roll_over_after_cut(ack, point); }},
      test_support::durable_call_kinds, std::span(&cut, 1), platform::win_error::io_device, share);
  EXPECT_GT(runs, 40u);
}

class SegmentedLogRollOverCrashes : public test_support::SweepPartTest<> {};

TEST_P(SegmentedLogRollOverCrashes, LoseNothingAcknowledgedWhenAllUnflushedIsLost) {
  sweep_roll_over({platform::crash_model::UnflushedNames::lost, platform::crash_model::UnflushedData::lost}, share());
}

TEST_P(SegmentedLogRollOverCrashes, LoseNothingAcknowledgedWhenNamesAreKeptAndDataLost) {
  sweep_roll_over({platform::crash_model::UnflushedNames::kept, platform::crash_model::UnflushedData::lost}, share());
}

TEST_P(SegmentedLogRollOverCrashes, LoseNothingAcknowledgedWhenWritesReadAsZeros) {
  sweep_roll_over({platform::crash_model::UnflushedNames::kept, platform::crash_model::UnflushedData::zeroed}, share());
}

TEST_P(SegmentedLogRollOverCrashes, LoseNothingAcknowledgedWhenAWriteIsTorn) {
  sweep_roll_over({platform::crash_model::UnflushedNames::kept, platform::crash_model::UnflushedData::torn}, share());
}

TEST_P(SegmentedLogRollOverCrashes, LoseNothingAcknowledgedWhenEverythingWrittenIsKept) {
  sweep_roll_over({platform::crash_model::UnflushedNames::kept, platform::crash_model::UnflushedData::kept}, share());
}

INSTANTIATE_TEST_SUITE_P(Parts, SegmentedLogRollOverCrashes, test_support::sweep_parts(3), test_support::part_name);

const std::string kParent = "C:\\native";
const std::string kRegistry = "C:\\native\\write_registry";

TEST(SegmentedLogCrashes, StagedCreateLosesNothingAcknowledged) {
  Acknowledged ack;
  CrashScenario scenario;
  scenario.setup = [] { make_folder(kParent); };
  scenario.act = [&ack] {
    ack = Acknowledged{};
    ack.begin();
    auto log = NoteSegments::create_atomically(kRegistry, kSchema, note(1));
    if (!log) return;
    ack.acknowledge(*log);
    append_notes(*log, 2, 3, ack);
  };
  scenario.check = [&ack](const CrashPoint& point) {
    const auto presence = probe_log_directory(kRegistry);
    ASSERT_TRUE(presence);
    if (*presence == DirectoryPresence::present) return check_after_cut(ack, reopened_segments(kRegistry), point);
    expect_failure_reported(ack, point);
    EXPECT_FALSE(ack.made) << "an acknowledged log is gone";
  };
  EXPECT_GT(test_support::sweep_power_cuts(scenario), 200u);
}

}  // namespace
}  // namespace kestrane::chained_log::testing
