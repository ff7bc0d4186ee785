/*
 * Checks the text form validators: identifiers, Unicode scalar counting, lower-case UUID version 4
 * text, dotted IPv4, and UTC timestamps converted to Unix seconds.
 */
#include "util/text_forms.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::util {
namespace {

TEST(Identifier, LengthAndCharacterSet) {
  EXPECT_TRUE(is_identifier("req-1.2:x_Y"));
  // Lengths from 1 to 128 pass. The empty text, 129 bytes, a space, a slash, a non-ASCII letter
  // and a NUL do not.
  EXPECT_TRUE(is_identifier(std::string(128, 'a')));
  EXPECT_FALSE(is_identifier(""));
  EXPECT_FALSE(is_identifier(std::string(129, 'a')));
  for (const char* text : {"a b", "a/b", "\xc3\xa9"}) EXPECT_FALSE(is_identifier(text)) << text;
  EXPECT_FALSE(is_identifier(std::string("a\0b", 3)));
}

TEST(UnicodeScalars, CountsCharactersNotBytes) {
  EXPECT_EQ(count_unicode_scalars(""), 0u);
  EXPECT_EQ(count_unicode_scalars("abc"), 3u);
  // Two, three and four bytes per character.
  EXPECT_EQ(count_unicode_scalars("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 3u);
}

TEST(UuidV4Text, VersionVariantAndCase) {
  const std::string good = "123e4567-e89b-42d3-a456-426614174000";
  EXPECT_TRUE(is_uuid_v4_text(good));
  for (const char variant : {'8', '9', 'a', 'b'}) {
    std::string text = good;
    text[19] = variant;
    EXPECT_TRUE(is_uuid_v4_text(text)) << text;
  }
  struct Change {
    std::size_t position;
    char replacement;
  };
  // Position 14 must be the version digit 4, and position 19 one of 8, 9, a or b. Upper-case hex,
  // a digit in place of the hyphen at 8 and a letter past f are refused.
  for (const Change change : {Change{14, '5'}, Change{19, 'c'}, Change{0, 'A'}, Change{8, '0'}, Change{35, 'g'}}) {
    std::string text = good;
    text[change.position] = change.replacement;
    EXPECT_FALSE(is_uuid_v4_text(text)) << text;
  }
  EXPECT_FALSE(is_uuid_v4_text(good.substr(1)));
  EXPECT_FALSE(is_uuid_v4_text(good + "0"));
}

TEST(Ipv4Dotted, AcceptsFourCanonicalOctets) {
  using Octets = std::array<std::uint8_t, 4>;
  EXPECT_EQ(parse_ipv4_dotted("0.0.0.0"), (Octets{0, 0, 0, 0}));
  EXPECT_EQ(parse_ipv4_dotted("192.168.1.10"), (Octets{192, 168, 1, 10}));
  EXPECT_EQ(parse_ipv4_dotted("255.255.255.255"), (Octets{255, 255, 255, 255}));
}

TEST(Ipv4Dotted, RefusesEveryOtherForm) {
  // Each octet must be 0 to 255 in decimal with no leading zero, sign or surrounding space, and
  // there must be exactly four octets.
  for (const char* text : {"01.2.3.4", "1.2.3.256", "1.2.3", "1.2.3.4.5", "1.2.3.4.", ".1.2.3", "1..2.3", "1.2.3.+4",
                           "1.2.3.0004", "", "1.2.3.-1", " 1.2.3.4", "1.2.3.4 ", "1.2.3.a", "1.2.3.00"}) {
    EXPECT_FALSE(parse_ipv4_dotted(text)) << text;
  }
}

TEST(UtcTimestamp, ConvertsToUnixSeconds) {
  EXPECT_EQ(parse_utc_timestamp("1970-01-01T00:00:00Z"), 0);
  // 2000-02-29 is day 11016 after 1970-01-01, and 11016 × 86400 = 951782400; the next day adds
  // 86400. 2000 is a leap year because it divides by 400.
  EXPECT_EQ(parse_utc_timestamp("2000-02-29T00:00:00Z"), 951782400);
  EXPECT_EQ(parse_utc_timestamp("2000-03-01T00:00:00Z"), 951868800);
  EXPECT_EQ(parse_utc_timestamp("2024-12-31T23:59:59Z"), 1735689599);
  EXPECT_EQ(parse_utc_timestamp("9999-12-31T23:59:59Z"), 253402300799);
}

TEST(UtcTimestamp, RefusesOutOfRangeAndMalformedTexts) {
  // 2100 is no leap year, so its 29 February is refused. Times before 1970, hour 24, minute or
  // second 60, and any zone other than an upper-case Z with nothing after it are refused.
  for (const char* text :
       {"2100-02-29T00:00:00Z", "2023-02-29T00:00:00Z", "1969-12-31T23:59:59Z", "2024-01-01T24:00:00Z",
        "2024-01-01T00:60:00Z", "2024-01-01T00:00:60Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00+00:00",
        "2024-1-01T00:00:00Z", "2024-00-01T00:00:00Z", "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z",
        "2024-01-00T00:00:00Z", "2024-01-01T00:00:00z", "+024-01-01T00:00:00Z", "2024-01-01T00:00:0-Z",
        "2024-01-01T00:00:00Z\n", ""}) {
    EXPECT_FALSE(parse_utc_timestamp(text)) << text;
  }
}

}  // namespace
}  // namespace kestrane::util
