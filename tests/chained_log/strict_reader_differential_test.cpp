// The log's strict readers against the tree reader they replaced, on the fuzz
// seeds (frame payloads among them) and on records the log writes.

#include "support/strict_reader_differential.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chained_log/format.h"
#include "chained_log/frame.h"
#include "chained_log/records.h"
#include "support/machines/seed_corpora.h"

namespace kestrane::chained_log {
namespace {

template <typename T>
std::string written(const T& record) {
  const util::Bytes bytes = util::serialize_record_bytes(record);
  return {bytes.begin(), bytes.end()};
}

// The payloads of whichever seeds read as whole record files.
std::vector<std::string> seed_frame_payloads() {
  std::vector<std::string> payloads;
  for (const std::string& seed : test_support::read_all_fuzz_seeds()) {
    const auto frames = read_framed_records(util::as_bytes(seed), 1000);
    if (!frames) continue;
    for (const auto& frame : *frames) payloads.emplace_back(frame.payload.begin(), frame.payload.end());
  }
  return payloads;
}

TEST(StrictReaders, LogRecordsReadAsTheTreeReaderReadsThem) {
  std::vector<std::string> anchors = seed_frame_payloads();
  anchors.push_back(
      written(HeadAnchor{"kestrane-notes/1", std::string(32, 'a'), 7, std::string(64, 'b'), 4'096, kGenesisDigest}));
  test_support::expect_strict_readers_agree<HeadAnchor>(anchors);
  test_support::expect_strict_readers_agree<Initialization<SegmentMeta>>({written(Initialization<SegmentMeta>{
      "kestrane-notes/1", std::string(32, 'a'), SegmentMeta{2, kGenesisDigest, 1'000, 1'000}})});
  test_support::expect_strict_readers_agree<Envelope<SegmentMeta>>(
      {written(Envelope<SegmentMeta>{"s", std::string(32, 'a'), 1, kGenesisDigest, SegmentMeta{}})});
}

}  // namespace
}  // namespace kestrane::chained_log
