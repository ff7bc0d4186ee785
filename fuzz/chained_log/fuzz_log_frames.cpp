// Two properties of the record-file reader. Arbitrary bytes read as a whole
// file: every frame accepted comes back byte for byte from the frame writer,
// ends where the next begins, and its payload goes through the strict anchor
// reader without harm. The same bytes cut at 0xFF into payloads and framed:
// the file reads back as exactly those payloads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chained_log/frame.h"
#include "chained_log/records.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kestrane::util::ByteView bytes(data, size);
  check_whole_file(bytes);
  check_framed_payloads(bytes);
  return 0;
}
