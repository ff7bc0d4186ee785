// Costs of the chained log against the raw file work it cannot avoid:
//   append: one append (two writes, two flushes) against writing and flushing
//           the same two frames to two plain files;
//   open:   opening and verifying a log of 1,000 records against reading both
//           record files whole and hashing them.
// Each benchmark times both sides in the same run and reports their ratio.
// Targets: append within 1.2x, open within 3x. The log lives on the emulated
// C: drive, so its folder must exist under the build's drives root.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "chained_log/chained_log.h"
#include "chained_log/frame.h"
#include "platform/file.h"
#include "support/raw_files.h"
#include "support/side_by_side.h"
#include "util/crypto.h"
#include "util/hex.h"
#include "util/json_record.h"
#include "util/path_text.h"

namespace kestrane::chained_log {
namespace {

using bench::append_flushed;
using bench::checked;
using bench::fresh_path;
using bench::new_plain_file;
using bench::random_id;
using bench::read_whole;
using bench::SideBySide;

struct Note {
  std::string text;
  std::uint64_t value = 0;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("text", &Note::text), util::json_field("value", &Note::value)};
  }
};

using NoteLog = ChainedLog<Note>;
constexpr std::string_view kSchema = "kestrane-bench-notes/1";
constexpr std::uint64_t kRecordsPerLog = 1'000;

Note note(std::uint64_t value) { return Note{"a note of ordinary length for a journal event", value}; }

NoteLog new_log() {
  return checked(NoteLog::create(fresh_path(), kSchema, random_id(), SegmentMeta{1, kGenesisDigest, 0, 0}), "create");
}

// The two frames that an append of note(1) to an empty log writes.
std::pair<util::Bytes, util::Bytes> frames_of_one_append() {
  const Envelope<Note> envelope{std::string(kSchema), random_id(), 1, kGenesisDigest, note(1)};
  const auto event = checked(frame_record(util::serialize_record_bytes(envelope)), "frame");
  const HeadAnchor anchor{envelope.schema,    envelope.log_id, 1, util::encode_hex_lower(event.digest),
                          event.bytes.size(), kGenesisDigest};
  const auto anchor_frame = checked(frame_record(util::serialize_record_bytes(anchor)), "frame");
  return {event.bytes, anchor_frame.bytes};
}

void BM_AppendAgainstRawPair(benchmark::State& state) {
  NoteLog log = new_log();
  const platform::FileHandle events = new_plain_file(fresh_path());
  const platform::FileHandle anchors = new_plain_file(fresh_path());
  // A pair rather than a structured binding, which clang 14 cannot capture.
  const auto frames = frames_of_one_append();
  SideBySide timing;
  std::uint64_t value = 0;
  for (auto _ : state) {
    if (log.records().size() == kRecordsPerLog) log = new_log();
    timing.time(
        state, [&] { checked(log.append(note(++value)), "append"); },
        [&] {
          append_flushed(events, frames.first);
          append_flushed(anchors, frames.second);
        });
  }
  timing.report(state, "log", 2.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AppendAgainstRawPair)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OpenAgainstReadAndHash(benchmark::State& state) {
  const std::string dir = fresh_path();
  {
    NoteLog log = checked(NoteLog::create(dir, kSchema, random_id(), SegmentMeta{1, kGenesisDigest, 0, 0}), "create");
    for (std::uint64_t i = 1; i <= kRecordsPerLog; ++i) checked(log.append(note(i)), "append");
  }
  SideBySide timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          const NoteLog log = checked(NoteLog::open(dir, kSchema), "open");
          benchmark::DoNotOptimize(log.head());
        },
        [&] {
          for (const std::string_view name : {kEventsName, kAnchorsName}) {
            benchmark::DoNotOptimize(util::sha256(read_whole(util::join_path(dir, name))));
          }
        });
  }
  timing.report(state, "log");
}
BENCHMARK(BM_OpenAgainstReadAndHash)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::chained_log
