/*
 * Tests parse_json_text, the general JSON reader. Integers keep exact 64-bit values as the
 * unsigned or negative kind, every other number becomes a double, strings are decoded from their
 * escapes and must be valid UTF-8, whitespace is allowed only around tokens, and nesting is capped
 * at kMaxJsonNesting containers. The RepeatedKeys policy decides whether a repeated object key
 * keeps the last member, refuses the text or keeps every member; the parse helper defaults to
 * keeping the last.
 */
#include "util/json_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrane::util {
namespace {

std::optional<JsonValue> parse(const std::string& text, RepeatedKeys repeated = RepeatedKeys::keep_last) {
  return parse_json_text(as_bytes(text), repeated);
}

TEST(JsonParse, IntegersAreExactInBothRanges) {
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse("9007199254740993")->as_u64(), 9007199254740993u);  // not representable as a double
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
  // A value below zero takes the negative kind and has no u64 view, while zero is unsigned.
  EXPECT_EQ(parse("-1")->kind(), JsonValue::Kind::negative_integer);
  EXPECT_EQ(parse("-1")->as_i64(), -1);
  EXPECT_FALSE(parse("-1")->as_u64());
  EXPECT_EQ(parse("0")->kind(), JsonValue::Kind::unsigned_integer);
}

TEST(JsonParse, EveryOtherNumberIsAFloat) {
  // -0, one past the u64 maximum and one below the i64 minimum cannot be integers of either kind,
  // so they fall to floating along with fractions and exponents.
  for (const char* text : {"-0", "1.0", "1e0", "1E+2", "0.5e-3", "18446744073709551616", "-9223372036854775809"}) {
    const auto value = parse(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(value->kind(), JsonValue::Kind::floating) << text;
  }
  EXPECT_EQ(parse("18446744073709551616")->as_double(), 18446744073709551616.0);
  EXPECT_TRUE(std::signbit(*parse("-0")->as_double()));
  // Beyond a double's range, still numbers of the float kind.
  EXPECT_TRUE(std::isinf(*parse("1e400")->as_double()));
  EXPECT_TRUE(std::isinf(*parse("-1e400")->as_double()));
  // Underflow rounds to zero rather than refusing the text.
  EXPECT_EQ(*parse("1e-400")->as_double(), 0.0);
  EXPECT_TRUE(std::isinf(*parse(std::string(400, '9'))->as_double()));
}

TEST(JsonParse, RefusesMalformedNumbers) {
  // Leading zeros, bare signs, missing digits around a point or exponent, a plus sign, hex and
  // non-numeric names are all refused.
  for (const char* text : {"01", "-", "-01", "1.", ".1", "1e", "1e+", "+1", "0x1", "NaN", "Infinity"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST(JsonParse, StringsDecodeEscapesAndKeepValidUtf8) {
  EXPECT_EQ(*parse(R"("\"\\\/\b\f\n\r\t")")->as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(*parse(R"("\u00E9\u00e9\u0000")")->as_string(), std::string("\xc3\xa9\xc3\xa9\0", 5));
  // A high and low surrogate escape pair combine into one four-byte UTF-8 character.
  EXPECT_EQ(*parse(R"("\ud83d\ude00")")->as_string(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(*parse("\"\xf0\x9f\x98\x80\xe2\x82\xac\x7f\"")->as_string(), "\xf0\x9f\x98\x80\xe2\x82\xac\x7f");
}

TEST(JsonParse, RefusesInvalidStrings) {
  for (const char* text : {
           "\"abc",                 // unterminated
           "\"\x01\"",              // raw control byte
           "\"\n\"",                // raw line feed
           "\"\\a\"",               // unknown escape
           "\"\\u12\"",             // short \u escape
           "\"\\u12g4\"",           // non-hex digit
           "\"\\udc00\"",           // lone low surrogate
           "\"\\ud800x\"",          // high surrogate without its pair
           "\"\\ud800\\u0041\"",    // high surrogate followed by a non-surrogate
           "\"\x80\"",              // continuation byte without a lead
           "\"\xc1\xbf\"",          // overlong two-byte form
           "\"\xe0\x9f\xbf\"",      // overlong three-byte form
           "\"\xed\xa0\x80\"",      // surrogate encoded directly
           "\"\xf0\x8f\xbf\xbf\"",  // overlong four-byte form
           "\"\xf4\x90\x80\x80\"",  // beyond U+10FFFF
           "\"\xf5\x80\x80\x80\"",  // invalid lead byte
           "\"\xe2\x82\"",          // truncated sequence
           "\"\xe2\x28\xa1\"",      // bad continuation
       }) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST(JsonParse, WhitespaceAroundTokensOnly) {
  EXPECT_TRUE(parse(" \t\r\n{ \"a\" : [ 1 , 2 ] }\n "));
  // Form feed and vertical tab are not JSON whitespace, so a leading one is refused like any stray
  // byte.
  for (const char* text : {"", " ", "1 2", "[1]]", "{\"a\":1}x", "\f1", "\v1", "tru", "nulll", "[1,]", "{,}",
                           "{\"a\" 1}", "{1:2}", "{\"a\":}"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST(JsonParse, NestingStopsBelow128Containers) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(kMaxJsonNesting)));
  // nested(n) builds n arrays; exactly kMaxJsonNesting of them pass and one more is refused.
  EXPECT_FALSE(parse(nested(kMaxJsonNesting + 1)));
  std::string objects;
  for (std::size_t i = 0; i < kMaxJsonNesting; ++i) objects += "{\"a\":";
  EXPECT_TRUE(parse(objects + "0" + std::string(kMaxJsonNesting, '}')));
  // Objects count toward the same limit as arrays, so one array around the deepest allowed object
  // chain is refused.
  EXPECT_FALSE(parse("[" + objects + "0" + std::string(kMaxJsonNesting, '}') + "]"));
  // An unclosed run of 100000 brackets, far past the limit, must be refused.
  EXPECT_FALSE(parse(std::string(100000, '[')));
}

TEST(JsonParse, RepeatedKeysKeepTheLastRefuseOrKeepEveryMember) {
  const auto kept = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->as_object()->size(), 2u);
  EXPECT_EQ(kept->find("b")->as_u64(), 3u);
  EXPECT_FALSE(parse(R"({"b":1,"a":2,"b":3})", RepeatedKeys::refuse));
  // refuse applies at any depth, even inside an array element.
  EXPECT_FALSE(parse(R"([{"x":{"a":1,"a":1}}])", RepeatedKeys::refuse));
  // The same key in two different objects is not a repeat.
  EXPECT_TRUE(parse(R"({"a":{"a":1}})", RepeatedKeys::refuse));

  // Every member as read, those of one key together in text order; a lookup
  // gives the one read last.
  const auto all = parse(R"({"b":1,"c":0,"a":2,"b":3,"b":{"b":4,"b":5}})", RepeatedKeys::keep_all);
  ASSERT_TRUE(all);
  std::string members;
  // Members of one key appear together in text order, and keys in byte order; an object member has
  // no u64 view and shows as {}.
  for (const auto& [key, member] : *all->as_object())
    members += key + (member.as_u64() ? "=" + std::to_string(*member.as_u64()) : "={}") + " ";
  EXPECT_EQ(members, "a=2 b=1 b=3 b={} c=0 ");
  // find on a repeated key gives the member read last, here the inner object, whose own last b is
  // 5.
  EXPECT_EQ(all->find("b")->find("b")->as_u64(), 5u);
  EXPECT_EQ(all->find("a")->as_u64(), 2u);
  EXPECT_EQ(all->find("c")->as_u64(), 0u);
  EXPECT_EQ(all->find("d"), nullptr);
  EXPECT_EQ(all->find(""), nullptr);
}

TEST(JsonParse, ObjectsKeepKeysInByteOrder) {
  const auto value = parse("{\"b\":0,\"\xc3\xa9\":0,\"B\":0,\"a\":0,\"\":0}");
  ASSERT_TRUE(value);
  std::string keys;
  for (const auto& [key, member] : *value->as_object()) keys += "<" + key + ">";
  // Keys sort by raw byte value: the empty key first, upper case before lower case, and the
  // two-byte é last.
  EXPECT_EQ(keys, "<><B><a><b><\xc3\xa9>");
}

}  // namespace
}  // namespace kestrane::util
