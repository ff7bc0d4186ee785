/*
 * Tests the response-line builders. build_result_line and build_error_line write one JSON line:
 * schema and request_id first, in that order, then result or error, then a closing line feed. Keys
 * inside a result object are sorted by bytes. A line is bounded by kMaxResponseBytes, and request
 * ids and error codes must be identifiers. printable_error_code and error_line_to_send replace a
 * code that is no identifier with NATIVE_OWNER_REJECTED, so an error line can still be sent.
 */
#include "worker/response_line.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_code.h"
#include "support/test_text.h"

namespace kestrane::worker {
namespace {

using test_support::code_of;
using test_support::text_of;

// The fixed opening shared by every response line for request r7.
const std::string kLineStart = R"({"schema":"kestrane-owner-process/2","request_id":"r7",)";

TEST(ResponseLine, LinesKeepTheirOwnKeyOrderAndSortTheResult) {
  util::JsonObject result;
  result.insert_or_assign("state", "receipt");
  result.insert_or_assign("PLC_requests", 0);
  result.insert_or_assign("note", "tab\there \"quoted\"");
  // PLC_requests sorts before note and state because capitals come first in byte order. The tab
  // and the quotes inside the text come out escaped.
  EXPECT_EQ(text_of(build_result_line("r7", result).value()),
            kLineStart + R"("result":{"PLC_requests":0,"note":"tab\there \"quoted\"","state":"receipt"}})" + "\n");
  // A null result is written as null, not dropped.
  EXPECT_EQ(text_of(build_result_line("r7", util::JsonValue()).value()), kLineStart + R"("result":null})" + "\n");
  EXPECT_EQ(text_of(build_error_line("r7", "METHOD_UNKNOWN").value()),
            kLineStart + R"("error":{"code":"METHOD_UNKNOWN"}})" + "\n");
}

TEST(ResponseLine, ALineHoldsAtMostTheBoundBeforeItsLineFeed) {
  // The line of a text result of n characters: the start, the quoted text, the closing brace.
  const std::size_t overhead = kLineStart.size() + std::string(R"("result":"")").size() + 1;
  // The text fills the bound exactly: overhead plus this text equals kMaxResponseBytes.
  const std::string largest(kMaxResponseBytes - overhead, 'a');

  const auto line = build_result_line("r7", largest);
  ASSERT_TRUE(line);
  // The line is kMaxResponseBytes bytes plus its line feed, 262,144 in all.
  EXPECT_EQ(line->size(), 262'144u);
  EXPECT_EQ(line->back(), '\n');
  // One more character crosses the bound by a single byte.
  EXPECT_EQ(code_of(build_result_line("r7", largest + "a")), "RESPONSE_SERIALIZE_OR_CAPACITY");
  // An escape that would cross the bound counts whole.
  EXPECT_EQ(code_of(build_result_line("r7", largest.substr(1) + "\"")), "RESPONSE_SERIALIZE_OR_CAPACITY");
  // Ten times the bound fails with the same code as one byte over.
  EXPECT_EQ(code_of(build_result_line("r7", std::string(10 * kMaxResponseBytes, 'a'))),
            "RESPONSE_SERIALIZE_OR_CAPACITY");
}

TEST(ResponseLine, OnlyIdentifiersAreEchoedAsRequestIdsOrPrintedAsCodes) {
  struct Case {
    const char* name;
    std::string request_id;
    std::string code;
    const char* result_line;  // build_result_line with the request id
    const char* error_line;   // build_error_line with both
  };
  // Request ids are checked by both builders, but codes only by build_error_line, whose single
  // code covers either fault. 128 characters is the longest accepted id or code. A blank, slash,
  // quote, non-ASCII byte or empty value is refused, while letters, digits, dash, dot, colon and
  // underscore pass, as the first case shows.
  const Case cases[] = {
      {"identifiers", "r-1.a:b_C", "STEP_ACTION_SHAPE", "OK", "OK"},
      {"a request id of 128 characters", std::string(128, 'r'), "X", "OK", "OK"},
      {"a request id of 129 characters", std::string(129, 'r'), "X", "RESPONSE_REQUEST_ID",
       "RESPONSE_REQUEST_ID_OR_ERROR_CODE"},
      {"an empty request id", "", "X", "RESPONSE_REQUEST_ID", "RESPONSE_REQUEST_ID_OR_ERROR_CODE"},
      {"a request id with a slash", "r/1", "X", "RESPONSE_REQUEST_ID", "RESPONSE_REQUEST_ID_OR_ERROR_CODE"},
      {"a request id with a blank", "r 1", "X", "RESPONSE_REQUEST_ID", "RESPONSE_REQUEST_ID_OR_ERROR_CODE"},
      {"a request id with a quote", "r\"1", "X", "RESPONSE_REQUEST_ID", "RESPONSE_REQUEST_ID_OR_ERROR_CODE"},
      {"a request id beyond ASCII", "r\xc3\xa9", "X", "RESPONSE_REQUEST_ID", "RESPONSE_REQUEST_ID_OR_ERROR_CODE"},
      {"a code of 128 characters", "r1", std::string(128, 'C'), "OK", "OK"},
      {"a code of 129 characters", "r1", std::string(129, 'C'), "OK", "RESPONSE_REQUEST_ID_OR_ERROR_CODE"},
      {"an empty code", "r1", "", "OK", "RESPONSE_REQUEST_ID_OR_ERROR_CODE"},
      {"a code with a blank", "r1", "BAD CODE", "OK", "RESPONSE_REQUEST_ID_OR_ERROR_CODE"},
      {"a code with an exclamation mark", "r1", "BAD!", "OK", "RESPONSE_REQUEST_ID_OR_ERROR_CODE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(build_result_line(c.request_id, util::JsonValue())), c.result_line);
    EXPECT_EQ(code_of(build_error_line(c.request_id, c.code)), c.error_line);
  }
}

TEST(ResponseLine, ACodeThatIsNoIdentifierIsSentAsNativeOwnerRejected) {
  struct Case {
    std::string code;
    std::string printed;
  };
  // A line feed also makes a code no identifier. Digits and underscores pass through unchanged, as
  // the last case shows.
  const Case cases[] = {
      {"BAD CODE", "NATIVE_OWNER_REJECTED"},
      {"BAD!", "NATIVE_OWNER_REJECTED"},
      {"", "NATIVE_OWNER_REJECTED"},
      {std::string(129, 'C'), "NATIVE_OWNER_REJECTED"},
      {"CODE\n", "NATIVE_OWNER_REJECTED"},
      {std::string(128, 'C'), std::string(128, 'C')},
      {"STDIN_READ_NATIVE_ERROR_109", "STDIN_READ_NATIVE_ERROR_109"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(printable_error_code(c.code), c.printed);
    EXPECT_EQ(text_of(error_line_to_send("r7", c.code).value()),
              kLineStart + R"("error":{"code":")" + c.printed + R"("}})" + "\n");
  }
  // With the code mended, only the request id can refuse the line.
  EXPECT_EQ(code_of(error_line_to_send("r 7", "BAD CODE")), "RESPONSE_REQUEST_ID_OR_ERROR_CODE");
}

}  // namespace
}  // namespace kestrane::worker
