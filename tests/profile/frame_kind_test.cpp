/*
 * Checks that frame kinds follow a fixed index order, with names and a write flag per index, and
 * shows which JSON forms each reader accepts for a kind. The buffered reader takes a name, a
 * one-key object with a null value, or a bare index from 0 to 9, while the generic record reader
 * takes only the name forms.
 */
#include "profile/frame_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json_parse.h"

namespace kestrane::profile {
namespace {

TEST(FrameKind, NamesInIndexOrderAndWrites) {
  const std::vector<std::string> names = {"initial", "cpu",        "read_X",      "read_Y",      "read_M",
                                          "read_D",  "read_clock", "write_bit_M", "write_bit_Y", "write_word_D"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto kind = frame_kind_from_index(i);
    ASSERT_TRUE(kind);
    EXPECT_EQ(frame_kind_name(*kind), names[i]);
    // Indices 7 to 9 hold the three write kinds, so the flag turns true exactly at index 7.
    EXPECT_EQ(is_write_kind(*kind), i >= 7) << names[i];
  }
  // Ten kinds take indices 0 to 9, so 10 is the first index refused.
  EXPECT_FALSE(frame_kind_from_index(10));
}

TEST(FrameKind, NameAsJsonValue) {
  // An empty optional names as JSON null rather than as text.
  EXPECT_EQ(frame_kind_name(std::optional<FrameKind>()), util::JsonValue(nullptr));
  EXPECT_EQ(frame_kind_name(std::optional<FrameKind>(FrameKind::write_word_D)), util::JsonValue("write_word_D"));
}

std::optional<FrameKind> read_buffered(const std::string& text) {
  return read_frame_kind_or_index(*util::parse_json_text(util::as_bytes(text), util::RepeatedKeys::refuse));
}

TEST(FrameKind, BufferedReadTakesTheIndexToo) {
  EXPECT_EQ(read_buffered(R"("read_M")"), FrameKind::read_M);
  EXPECT_EQ(read_buffered(R"({"cpu":null})"), FrameKind::cpu);
  EXPECT_EQ(read_buffered("0"), FrameKind::initial);
  EXPECT_EQ(read_buffered("9"), FrameKind::write_word_D);
  // Refused here: an index past the end, a negative or fractional number, a name in the wrong
  // case, a partial name, an object whose value is not null, and null itself.
  for (const char* refused : {"10", "-1", "1.0", R"("Read_M")", R"("write_word")", R"({"cpu":1})", "null"}) {
    EXPECT_FALSE(read_buffered(refused)) << refused;
  }
  // Every other record reader takes the name forms only.
  EXPECT_FALSE(util::JsonKind<FrameKind>::read(util::JsonValue(std::uint64_t{9})));
}

}  // namespace
}  // namespace kestrane::profile
