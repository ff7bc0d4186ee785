/*
 * Checks the bytes the JSON writer produces. It covers which string bytes get escaped, how
 * integers and doubles are written, and that object keys come out in byte order whatever order
 * they were inserted in. It also checks how a size limit stops writing. Doubles are parsed back
 * with parse_json_text to show that the written form loses nothing.
 */
#include "util/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "util/json_parse.h"

namespace kestrane::util {
namespace {

// Serializes a value compactly and copies the bytes into a string, so expectations can be written
// as text literals.
std::string compact(const JsonValue& value) {
  const Bytes bytes = serialize_json_value_bytes(value);
  return {bytes.begin(), bytes.end()};
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlBytes) {
  JsonWriter out;
  out.string(std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f\0\xc3\xa9", 14));
  EXPECT_EQ(std::string(out.bytes().begin(), out.bytes().end()),
            "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\\u0000\xc3\xa9\"");
}

TEST(JsonWriter, IntegersInDecimal) {
  EXPECT_EQ(compact(JsonValue(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(compact(JsonValue(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(compact(JsonValue(-1)), "-1");
  EXPECT_EQ(compact(JsonValue(0)), "0");
}

TEST(JsonWriter, FloatsInShortestFormThatReadsBackAsAFloat) {
  EXPECT_EQ(compact(JsonValue(0.1)), "0.1");
  // Integral doubles keep a ".0" so they read back as floats, and negative zero keeps its sign.
  EXPECT_EQ(compact(JsonValue(1.0)), "1.0");
  EXPECT_EQ(compact(JsonValue(-0.0)), "-0.0");
  EXPECT_EQ(compact(JsonValue(1e300)), "1e+300");
  EXPECT_EQ(compact(JsonValue(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(compact(JsonValue(std::nan(""))), "null");
  for (const double number : {0.1, 1.0, -0.0, 1e300, 5e-324, 123456.789}) {
    const auto bytes = serialize_json_value_bytes(JsonValue(number));
    const auto back = parse_json_text(bytes, RepeatedKeys::refuse);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->as_double(), number);
  }
}

TEST(JsonWriter, ObjectsPrintKeysInByteOrderHoweverBuilt) {
  JsonObject inner;
  inner.insert_or_assign("z", JsonValue(true));
  inner.insert_or_assign("PLC_requests", JsonValue(nullptr));
  JsonObject outer;
  outer.insert_or_assign("b", JsonValue(JsonArray{JsonValue(1), JsonValue("x"), JsonValue(inner)}));
  outer.insert_or_assign("a", JsonValue(-2));
  // Assigning "b" a second time replaces the array that held inner, so only the empty array is
  // printed.
  outer.insert_or_assign("b", JsonValue(JsonArray{}));
  EXPECT_EQ(compact(JsonValue(outer)), R"({"a":-2,"b":[]})");
  // Byte order puts the upper-case "P" before the lower-case "z".
  EXPECT_EQ(compact(JsonValue(inner)), R"({"PLC_requests":null,"z":true})");
  EXPECT_TRUE(outer.erase("a"));
  EXPECT_FALSE(outer.erase("a"));
  EXPECT_EQ(compact(JsonValue(outer)), R"({"b":[]})");
}

TEST(JsonWriter, ALimitRefusesTheWholePieceAndEveryLaterWrite) {
  JsonWriter out(4, 5);
  out.raw("abc");
  // Adding "def" would bring the total to six bytes, past the limit of five, so none of it is
  // written. The later single byte is refused as well, although it would fit.
  out.raw("def");
  EXPECT_FALSE(out.ok());
  out.raw("d");
  EXPECT_EQ(std::string(out.bytes().begin(), out.bytes().end()), "abc");

  JsonWriter exact(4, 5);
  // The quoted text is exactly five bytes, which the limit still allows.
  exact.string("abc");
  EXPECT_TRUE(exact.ok());
  EXPECT_EQ(exact.bytes().size(), 5u);
}

}  // namespace
}  // namespace kestrane::util
