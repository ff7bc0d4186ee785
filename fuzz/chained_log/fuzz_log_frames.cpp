// Three properties of the record-file readers. Arbitrary bytes read as a
// whole file: every frame accepted comes back byte for byte from the frame
// writer, ends where the next begins, and its payload goes through the strict
// anchor reader without harm. The same bytes cut at 0xFF into payloads and
// framed: the file reads back as exactly those payloads. The same bytes split
// at the first 0xFE into an events file and an anchors file: an acknowledged
// prefix found in them is whole frames, as many in each, and no more lies
// beyond it than one append writes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "chained_log/frame.h"
#include "chained_log/records.h"
#include "chained_log/unacknowledged_tail.h"

namespace {

using namespace kestrane;

void check_whole_file(util::ByteView file) {
  const auto frames = chained_log::read_framed_records(file, 1000);
  if (!frames) return;
  std::uint64_t start = 0;
  for (const auto& frame : *frames) {
    const auto rebuilt = chained_log::frame_record(frame.payload);
    if (!rebuilt || frame.end != start + rebuilt->bytes.size()) std::abort();
    const auto stored = file.subspan(start, rebuilt->bytes.size());
    if (!std::equal(stored.begin(), stored.end(), rebuilt->bytes.begin(), rebuilt->bytes.end())) std::abort();
    (void)util::parse_strict_record<chained_log::HeadAnchor>(frame.payload);
    start = frame.end;
  }
  if (start != file.size()) std::abort();
}

void check_framed_payloads(util::ByteView data) {
  std::vector<util::ByteView> payloads;
  util::Bytes file;
  for (std::size_t start = 0; start < data.size();) {
    const util::ByteView rest = data.subspan(start);
    const std::size_t cut = start + static_cast<std::size_t>(std::find(rest.begin(), rest.end(), 0xFF) - rest.begin());
    if (cut > start) {
      payloads.push_back(data.subspan(start, cut - start));
      const auto frame = chained_log::frame_record(payloads.back());
      if (!frame) std::abort();
      file.insert(file.end(), frame->bytes.begin(), frame->bytes.end());
    }
    start = cut + 1;
  }
  const auto frames = chained_log::read_framed_records(file, payloads.size());
  if (!frames || frames->size() != payloads.size()) std::abort();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const auto& read = (*frames)[i].payload;
    if (!std::equal(read.begin(), read.end(), payloads[i].begin(), payloads[i].end())) std::abort();
  }
}

void check_acknowledged_prefix(util::ByteView data) {
  constexpr std::string_view kSchema = "kestrane-fuzz/1";
  const std::size_t split = static_cast<std::size_t>(std::find(data.begin(), data.end(), 0xFE) - data.begin());
  const util::ByteView events = data.first(split);
  const util::ByteView anchors = data.subspan(std::min(split + 1, data.size()));
  const auto prefix = chained_log::find_acknowledged_prefix(events, anchors, kSchema, 1000);
  if (!prefix) return;
  if (prefix->events_end > events.size() || prefix->anchors_end > anchors.size()) std::abort();
  const auto event_frames = chained_log::read_framed_records(events.first(prefix->events_end), 1000);
  const auto anchor_frames = chained_log::read_framed_records(anchors.first(prefix->anchors_end), 1000);
  if (!event_frames || !anchor_frames || event_frames->size() != anchor_frames->size()) std::abort();
  if (events.size() - prefix->events_end > chained_log::kMaxFrameBytes ||
      anchors.size() - prefix->anchors_end > chained_log::largest_anchor_frame(kSchema, 1000)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kestrane::util::ByteView bytes(data, size);
  check_whole_file(bytes);
  check_framed_payloads(bytes);
  check_acknowledged_prefix(bytes);
  return 0;
}
