#include "util/utf16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrane::util {
namespace {

TEST(Utf16, RoundTripsEveryLengthOfUtf8) {
  // One, two, three and four bytes of UTF-8; the last a surrogate pair in UTF-16.
  const std::string text = "C:\\Pr\xC3\xB6gramm\xE2\x82\xAC\xF0\x9F\x98\x80";
  const auto units = utf16_from_utf8(text);
  ASSERT_TRUE(units);
  EXPECT_EQ(*units, u"C:\\Pr\u00F6gramm\u20AC\U0001F600");
  const std::vector<std::uint16_t> raw(units->begin(), units->end());
  EXPECT_EQ(utf8_from_utf16(raw), text);
}

TEST(Utf16, RefusesUnpairedSurrogatesAndMalformedUtf8) {
  const std::vector<std::vector<std::uint16_t>> unpaired = {
      {0xD800}, {0xDC00}, {'a', 0xD83D, 'b'}, {0xDE00, 0xD83D}, {0xD83D, 0xD83D, 0xDE00}};
  for (const auto& units : unpaired) EXPECT_EQ(utf8_from_utf16(units), std::nullopt);
  const std::vector<std::uint16_t> zero = {'a', 0, 'b'};
  EXPECT_EQ(utf8_from_utf16(zero), std::string("a\0b", 3));
  EXPECT_EQ(utf16_from_utf8("\xED\xA0\x80"), std::nullopt);  // an encoded surrogate
  EXPECT_EQ(utf16_from_utf8("\xC0\xAF"), std::nullopt);      // an overlong form
}

}  // namespace
}  // namespace kestrane::util
