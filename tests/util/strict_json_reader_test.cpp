/*
 * Checks the strict record reader against the tree reader on seed texts and edge records. It also
 * checks the reader's nesting limit, and that a record read from the edge text writes back to the
 * same bytes. edge_records serializes a SampleRecord holding extreme values, a default one, and
 * two whose JSON field nests to the limit and one past it.
 */
#include "util/strict_json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/machines/sample_records.h"
#include "support/strict_reader_differential.h"
#include "util/json_record.h"

namespace kestrane::util {
namespace {

using test_support::SampleAction;
using test_support::SampleCall;
using test_support::SampleEnvelope;
using test_support::SampleRecord;

// Wraps an empty array depth - 1 times, giving depth arrays in all: 3 gives [[[]]], and 0 or 1
// give [].
JsonValue nested_arrays(std::size_t depth) {
  JsonValue value = JsonArray{};
  for (std::size_t i = 1; i < depth; ++i) value = JsonArray{value};
  return value;
}

std::string written(const SampleRecord& record) {
  const Bytes bytes = serialize_record_bytes(record);
  return {bytes.begin(), bytes.end()};
}

// Records whose writing uses every escape, the integer limits, UTF-8 of each
// length and a JSON value field at the nesting limit and just past it.
std::vector<std::string> edge_records() {
  SampleRecord edges;
  edges.text = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f", 14) + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  edges.port = std::numeric_limits<std::uint16_t>::max();
  edges.length = std::numeric_limits<std::uint32_t>::max();
  edges.sequence = std::numeric_limits<std::uint64_t>::max();
  edges.small = std::numeric_limits<std::int32_t>::min();
  edges.big = std::numeric_limits<std::int64_t>::min();
  edges.flag = true;
  edges.note = "";
  edges.maybe_count = 0;
  edges.frame = {0, 255};
  edges.action = SampleAction::close;
  edges.maybe_action = SampleAction::exchange;
  edges.calls = {SampleCall{"", -1, std::nullopt}, SampleCall{"x", 0, 7}};
  edges.maybe_call = SampleCall{"y", std::numeric_limits<std::int64_t>::max(), -2};
  // from_members refuses repeated keys, and the keys are deliberately given out of byte order.
  edges.extra =
      JsonObject::from_members({{"b", 1.5}, {"a", JsonArray{nullptr, false, -3}}}, RepeatedKeys::refuse).value();
  // texts[0] is the edge record and texts[1] the default one; the loop adds texts[2] at the limit
  // and texts[3] one past it.
  std::vector<std::string> texts{written(edges), written(SampleRecord{})};
  // The record is the first container: 126 arrays inside it reach the limit.
  for (const std::size_t depth : {126U, 127U}) {
    SampleRecord deep;
    deep.extra = nested_arrays(depth);
    texts.push_back(written(deep));
  }
  return texts;
}

TEST(StrictJsonReader, TakesWhatTheTreeReaderTakesOnSeedsAndNearThem) {
  const auto extra = edge_records();
  test_support::expect_strict_readers_agree<SampleRecord>(extra);
  test_support::expect_strict_readers_agree<SampleEnvelope<SampleCall>>();
  test_support::expect_strict_readers_agree<std::vector<SampleCall>>();
}

TEST(StrictJsonReader, NestingStopsAtTheReadersLimit) {
  const auto texts = edge_records();
  EXPECT_TRUE(parse_strict_record<SampleRecord>(as_bytes(texts[2])));
  EXPECT_FALSE(parse_strict_record<SampleRecord>(as_bytes(texts[3])));
  const auto edges = parse_strict_record<SampleRecord>(as_bytes(texts[0]));
  ASSERT_TRUE(edges);
  // Reading the edge text and writing it again gives the same bytes, so no escape, integer limit
  // or UTF-8 sequence changes on the way.
  EXPECT_EQ(written(*edges), texts[0]);
}

}  // namespace
}  // namespace kestrane::util
