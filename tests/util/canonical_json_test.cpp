/*
 * Tests the strict canonical JSON reader and writer. parse_canonical_json accepts a document only
 * if it is within the size bound, parses, stays within the depth limit, uses only integers from 0
 * to 2^53 - 1 and printable ASCII keys, and is byte-identical to its canonical form; each failure
 * has its own code. code_of turns a result into that code, or OK. The writer checks the same
 * integer and key domain before producing sorted, compact output.
 */
#include "util/canonical_json.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_code.h"
#include "util/json_writer.h"

namespace kestrane::util {
namespace {

std::string nested_arrays(int depth, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

// The default bound is far above every table case, so no case here is decided by size.
std::string code_of(const std::string& text, std::size_t bound = 65536) {
  return test_support::code_of(parse_canonical_json(as_bytes(text), bound));
}

struct DocumentCase {
  std::string text;
  const char* code;
};

// Grouped by the check that decides, in the order the checks run.
TEST(CanonicalJson, AcceptRefuseTable) {
  // Depth counts a scalar leaf as a level: eight arrays around 1 or nine empty arrays pass, and
  // nine arrays around 1 fail. 128 empty arrays fail in parsing itself, not in the depth check. A
  // key is checked before its value, so {"":-1} reports the key, and the first fault met in the
  // walk wins, as in [1.5,{"":0}].
  const DocumentCase cases[] = {
      // Canonical documents.
      {"{}", "OK"},
      {"[]", "OK"},
      {"0", "OK"},
      {"null", "OK"},
      {"true", "OK"},
      {"false", "OK"},
      {"\"\"", "OK"},
      {R"({"a":1,"b":[true,null,"x"]})", "OK"},
      {R"({"A":0,"_":0,"a":0})", "OK"},
      {"9007199254740991", "OK"},
      {"\"\xc3\xa9\"", "OK"},
      {R"("\u001f")", "OK"},
      {R"("\"\\\b\f\n\r\t/")", "OK"},
      {"\"\x7f\"", "OK"},
      {R"({" ~":0})", "OK"},
      {nested_arrays(8, "1"), "OK"},
      {nested_arrays(9, ""), "OK"},
      // Not one JSON text.
      {"[1,", "JCS_PARSE"},
      {"{\"a\"}", "JCS_PARSE"},
      {"[1,]", "JCS_PARSE"},
      {"01", "JCS_PARSE"},
      {"1.", "JCS_PARSE"},
      {".5", "JCS_PARSE"},
      {"+1", "JCS_PARSE"},
      {"1e", "JCS_PARSE"},
      {"nul", "JCS_PARSE"},
      {"[1]x", "JCS_PARSE"},
      {"\"\x1f\"", "JCS_PARSE"},
      {"\"\\x\"", "JCS_PARSE"},
      {"\"\\ud800\"", "JCS_PARSE"},
      {"\"\xc3\"", "JCS_PARSE"},
      {"\"\xc0\xaf\"", "JCS_PARSE"},
      {"\"\xed\xa0\x80\"", "JCS_PARSE"},
      {"\"\xf4\x90\x80\x80\"", "JCS_PARSE"},
      {nested_arrays(128, ""), "JCS_PARSE"},
      // Depth.
      {nested_arrays(9, "1"), "JCS_DEPTH"},
      {nested_arrays(10, ""), "JCS_DEPTH"},
      {nested_arrays(127, ""), "JCS_DEPTH"},
      {nested_arrays(9, "-1"), "JCS_DEPTH"},
      // Integer domain.
      {"9007199254740992", "JCS_INTEGER_DOMAIN"},
      {"-1", "JCS_INTEGER_DOMAIN"},
      {"-0", "JCS_INTEGER_DOMAIN"},
      {"1.0", "JCS_INTEGER_DOMAIN"},
      {"1e0", "JCS_INTEGER_DOMAIN"},
      {"18446744073709551615", "JCS_INTEGER_DOMAIN"},
      {"18446744073709551616", "JCS_INTEGER_DOMAIN"},
      {"-9223372036854775809", "JCS_INTEGER_DOMAIN"},
      {"[1.5,{\"\":0}]", "JCS_INTEGER_DOMAIN"},
      {"[ -1 ]", "JCS_INTEGER_DOMAIN"},
      {"1e400", "JCS_INTEGER_DOMAIN"},
      {std::string(400, '9'), "JCS_INTEGER_DOMAIN"},
      {R"({"b":-1,"a":1.5})", "JCS_INTEGER_DOMAIN"},
      // Key domain.
      {R"({"":0})", "JCS_KEY_DOMAIN"},
      {R"({"a\tb":0})", "JCS_KEY_DOMAIN"},
      {"{\"\xc3\xa9\":0}", "JCS_KEY_DOMAIN"},
      {R"({"\u007f":0})", "JCS_KEY_DOMAIN"},
      {R"({"":-1})", "JCS_KEY_DOMAIN"},
      {R"({"b":-1,"a\tb":0})", "JCS_KEY_DOMAIN"},  // members are checked in key order, not text order
      // Not byte-identical to the canonical form.
      {"{ }", "JCS_NOT_CANONICAL"},
      {" 0", "JCS_NOT_CANONICAL"},
      {"0 ", "JCS_NOT_CANONICAL"},
      {"[1 ]", "JCS_NOT_CANONICAL"},
      {"0\n", "JCS_NOT_CANONICAL"},
      {R"({"b":1,"a":2})", "JCS_NOT_CANONICAL"},
      {R"({"a":1,"a":1})", "JCS_NOT_CANONICAL"},
      {R"({"a":1,"a":2})", "JCS_NOT_CANONICAL"},
      {R"("a\/b")", "JCS_NOT_CANONICAL"},
      {R"("\u0041")", "JCS_NOT_CANONICAL"},
      {R"("\u00e9")", "JCS_NOT_CANONICAL"},
      {R"("\u001F")", "JCS_NOT_CANONICAL"},
      {R"("\u000a")", "JCS_NOT_CANONICAL"},
      {R"("\u007f")", "JCS_NOT_CANONICAL"},
  };
  // The text is printed with a failing row so the mismatched case can be found.
  for (const auto& c : cases) EXPECT_EQ(code_of(c.text), c.code) << c.text;
}

TEST(CanonicalJson, SizeIsCheckedFirstAndTheBoundIsInclusive) {
  // An empty input is refused as a size fault, not as a parse fault.
  EXPECT_EQ(code_of("", 65536), "JCS_SIZE");
  // With bound 1, the two-byte "[1" is refused for size before parsing would find it unterminated.
  EXPECT_EQ(code_of("[1", 1), "JCS_SIZE");
  // The two quote marks make this exactly 4096 bytes: equal to the bound passes, and one more byte
  // fails for size even though a trailing blank would otherwise be a canonical-form fault.
  const std::string exact = "\"" + std::string(4094, 'x') + "\"";
  EXPECT_EQ(code_of(exact, 4096), "OK");
  EXPECT_EQ(code_of(exact + " ", 4096), "JCS_SIZE");
  EXPECT_EQ(code_of("\"" + std::string(4095, 'x') + "\"", 4096), "JCS_SIZE");
}

TEST(CanonicalJson, ParsedValueKeepsMembersAndNumbers) {
  const auto value = parse_canonical_json(as_bytes(R"({"n":9007199254740991,"s":"\u0000x","t":[true]})"), 4096);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("n")->as_u64(), 9007199254740991u);
  EXPECT_EQ(*value->find("s")->as_string(), std::string("\0x", 2));
  EXPECT_EQ(value->find("t")->as_array()->at(0).as_bool(), true);
}

TEST(CanonicalJson, SerializeChecksTheDomainBeforeWriting) {
  JsonObject members;
  members.insert_or_assign("b", JsonValue(1));
  members.insert_or_assign("a", JsonValue("x\ny"));
  // Members inserted as b then a come out sorted, and the line feed is written as the \n escape.
  const auto bytes = serialize_canonical_json(JsonValue(members));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), R"({"a":"x\ny","b":1})");

  EXPECT_EQ(serialize_canonical_json(JsonValue(-1)).error().code, "JCS_INTEGER_DOMAIN");
  EXPECT_EQ(serialize_canonical_json(JsonValue(0.5)).error().code, "JCS_INTEGER_DOMAIN");
  JsonObject empty_key;
  empty_key.insert_or_assign("", JsonValue(nullptr));
  EXPECT_EQ(serialize_canonical_json(JsonValue(empty_key)).error().code, "JCS_KEY_DOMAIN");
  // 9007199254740991 is 2^53 - 1, the largest integer in the domain; one more is refused.
  EXPECT_TRUE(check_canonical_domain(JsonValue(std::uint64_t{9007199254740991})));
  EXPECT_EQ(check_canonical_domain(JsonValue(std::uint64_t{9007199254740992})).error().code, "JCS_INTEGER_DOMAIN");
}

}  // namespace
}  // namespace kestrane::util
