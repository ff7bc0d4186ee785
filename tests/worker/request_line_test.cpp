/*
 * Tests parse_request_line, which turns one command line of bytes into an OwnerRequest. The
 * request holds the request id and one of OpenOwner, ExecuteStep, QueryExact, CleanupLocal or
 * ShutdownOwner. Valid lines are built with command_line and step_params, and padded grows a line
 * with trailing blanks to probe the 65,536-byte bound. The first test lists the spellings the
 * parser accepts. The second fixes which refusal code wins when several checks could fail, in this
 * order: framing, JSON form, schema and request id, method and parameters, then handles, reasons
 * and the step.
 */
#include "worker/request_line.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/result_code.h"
#include "support/test_text.h"
#include "worker_samples.h"

namespace kestrane::worker::testing {
namespace {

using test_support::code_of;
using test_support::replaced;

// Wraps the text as bytes, so each case can be written as an ordinary string.
util::Result<OwnerRequest> parse(const std::string& line) { return parse_request_line(util::as_bytes(line)); }

// The hex of a bound read step's text, shared by the execute and query cases and by the step
// refusals.
const std::string kStepHex = hex_of_text(step_text(bound_read_step()));
// These valid lines are used as they stand, or edited with replaced so that each carries exactly
// one fault.
const std::string kExecute = command_line("execute_step", step_params(kHandle, kStepHex));
const std::string kShutdown = command_line("shutdown_owner", "{}");
const std::string kCleanup = command_line("cleanup_local", R"({"handle":")" + kHandle + R"(","reason":"operator"})");
const std::string kOpen = command_line("open_owner", R"({"mode":"create_new"})");

// `line` followed by blanks up to `size` bytes.
std::string padded(std::string line, std::size_t size) {
  // resize pads with blanks only when size is larger than the line, and a smaller size would cut
  // the line, so callers pass sizes above its length.
  line.resize(size, ' ');
  return line;
}

TEST(RequestLine, EveryMethodReadsIntoItsRequest) {
  // Decoding the sample step up front gives the value an execute or query request must carry.
  const DecodedStep step = parse_step_hex(kStepHex).value();
  struct Case {
    const char* name;
    std::string line;
    OwnerRequest expected;
  };
  const Case cases[] = {
      {"open, create new", kOpen, {"r1", OpenOwner{OpenMode::create_new}}},
      {"open, recover",
       command_line("open_owner", R"({"mode":"recover_existing"})"),
       {"r1", OpenOwner{OpenMode::recover_existing}}},
      {"open, the mode as an object",
       command_line("open_owner", R"({"mode":{"recover_existing":null}})"),
       {"r1", OpenOwner{OpenMode::recover_existing}}},
      {"open, parameters as an array of one",
       command_line("open_owner", R"(["recover_existing"])"),
       {"r1", OpenOwner{OpenMode::recover_existing}}},
      {"execute", kExecute, {"r1", ExecuteStep{kHandle, step}}},
      {"query", command_line("query_exact", step_params(kHandle, kStepHex)), {"r1", QueryExact{kHandle, step}}},
      {"step parameters as an array",
       command_line("query_exact", R"([")" + kHandle + R"(",")" + kStepHex + R"("])"),
       {"r1", QueryExact{kHandle, step}}},
      {"cleanup", kCleanup, {"r1", CleanupLocal{kHandle, "operator"}}},
      {"cleanup, keys in another order",
       command_line("cleanup_local", R"({"reason":"operator","handle":")" + kHandle + R"("})"),
       {"r1", CleanupLocal{kHandle, "operator"}}},
      {"shutdown", kShutdown, {"r1", ShutdownOwner{}}},
      {"shutdown, an empty array", command_line("shutdown_owner", "[]"), {"r1", ShutdownOwner{}}},
      {"envelope as an array", R"(["kestrane-owner-process/2","r9","shutdown_owner",{}])", {"r9", ShutdownOwner{}}},
      {"envelope keys in another order",
       R"({"params":{},"method":"shutdown_owner","request_id":"r9","schema":"kestrane-owner-process/2"})",
       {"r9", ShutdownOwner{}}},
      {"blanks and tabs around every token",
       " \t{ \"schema\" :\t\"kestrane-owner-process/2\" , \"request_id\":\"r9\",\"method\" : \"shutdown_owner\","
       "\"params\" : { } }\t ",
       {"r9", ShutdownOwner{}}},
      {"a request id written with escapes",
       command_line("shutdown_owner", "{}", R"(r\u0031\u002dx)"),
       {"r1-x", ShutdownOwner{}}},
      {"a request id of 128 characters",
       command_line("shutdown_owner", "{}", std::string(128, 'r')),
       {std::string(128, 'r'), ShutdownOwner{}}},
      {"a line of 65,536 bytes", padded(kShutdown, 65'536), {"r1", ShutdownOwner{}}},
  };
  // The ASSERT ends the test at the first refused case, printing its code beside the case name
  // from SCOPED_TRACE.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = parse(c.line);
    // A refused case prints its code so the failing check can be seen.
    ASSERT_TRUE(request) << code_of(request);
    EXPECT_EQ(*request, c.expected);
  }
}

TEST(RequestLine, TheFirstFailingCheckNamesTheRefusal) {
  // The handle has 32 characters, the length a valid handle has, and some of its letters are
  // capitals, so only letter case can make it refuse.
  const std::string upper_handle = "0123456789ABCDEF0123456789abcdef";
  // Each case holds one line and the single code it must be refused with.
  struct Case {
    const char* name;
    std::string line;
    const char* code;
  };
  // Where a line has two faults, the earlier group's code wins. Another schema with an unknown
  // method gives COMMAND_SCHEMA_OR_ID, and a bad handle with odd step hex gives HANDLE_FORMAT. A
  // carriage return or line feed anywhere, even inside a quoted text, fails framing before any
  // JSON is read. A repeated key is refused even when both values agree. Nesting 30,000 levels
  // deep is refused with the form code. Cleanup handles and reasons have their own code, separate
  // from HANDLE_FORMAT.
  const Case cases[] = {
      // Framing.
      {"an empty line", "", "COMMAND_LINE_BOUND_OR_FRAMING"},
      {"a line of 65,537 bytes", padded(kShutdown, 65'537), "COMMAND_LINE_BOUND_OR_FRAMING"},
      {"a carriage return", kShutdown + "\r", "COMMAND_LINE_BOUND_OR_FRAMING"},
      {"a carriage return inside a text", replaced(kShutdown, "r1", "r\r1"), "COMMAND_LINE_BOUND_OR_FRAMING"},
      {"a line feed", replaced(kShutdown, ",", ",\n"), "COMMAND_LINE_BOUND_OR_FRAMING"},
      // The envelope's JSON.
      {"not JSON", "shutdown", "STRICT_COMMAND_JSON"},
      {"something after the value", kShutdown + " x", "STRICT_COMMAND_JSON"},
      {"two values", kShutdown + kShutdown, "STRICT_COMMAND_JSON"},
      {"a text as the envelope", R"("kestrane-owner-process/2")", "STRICT_COMMAND_JSON"},
      {"an array of five", R"(["kestrane-owner-process/2","r9","shutdown_owner",{},1])", "STRICT_COMMAND_JSON"},
      {"an array of three", R"(["kestrane-owner-process/2","r9","shutdown_owner"])", "STRICT_COMMAND_JSON"},
      {"an extra key", replaced(kShutdown, R"("params")", R"("note":1,"params")"), "STRICT_COMMAND_JSON"},
      {"a repeated key with the same value",
       replaced(kShutdown, R"("request_id":"r1")", R"("request_id":"r1","request_id":"r1")"), "STRICT_COMMAND_JSON"},
      {"params missing", replaced(kShutdown, R"(,"params":{})", ""), "STRICT_COMMAND_JSON"},
      {"the schema as a number", replaced(kShutdown, R"("kestrane-owner-process/2")", "2"), "STRICT_COMMAND_JSON"},
      {"the method as null", replaced(kShutdown, R"("shutdown_owner")", "null"), "STRICT_COMMAND_JSON"},
      {"an invalid escape", replaced(kShutdown, R"("r1")", R"("r\x31")"), "STRICT_COMMAND_JSON"},
      {"a lone surrogate escape", replaced(kShutdown, R"("r1")", R"("r\ud800")"), "STRICT_COMMAND_JSON"},
      {"invalid UTF-8", replaced(kShutdown, R"("r1")", "\"r\xc3\x28\""), "STRICT_COMMAND_JSON"},
      // Parameters that no alternative takes.
      {"params null", command_line("shutdown_owner", "null"), "STRICT_COMMAND_JSON"},
      {"params a number", command_line("shutdown_owner", "0"), "STRICT_COMMAND_JSON"},
      {"params a text", command_line("shutdown_owner", R"("create_new")"), "STRICT_COMMAND_JSON"},
      {"params with an extra key", command_line("open_owner", R"({"mode":"create_new","x":1})"), "STRICT_COMMAND_JSON"},
      {"params with a repeated key", command_line("open_owner", R"({"mode":"create_new","mode":"create_new"})"),
       "STRICT_COMMAND_JSON"},
      {"a mode in capitals", command_line("open_owner", R"({"mode":"Create_new"})"), "STRICT_COMMAND_JSON"},
      {"a mode as its number", command_line("open_owner", R"({"mode":0})"), "STRICT_COMMAND_JSON"},
      {"a mode object with a value", command_line("open_owner", R"({"mode":{"create_new":1}})"), "STRICT_COMMAND_JSON"},
      {"a mode object with two keys",
       command_line("open_owner", R"({"mode":{"create_new":null,"recover_existing":null}})"), "STRICT_COMMAND_JSON"},
      {"a handle as a number", command_line("execute_step", R"({"handle":1,"original_step_hex":"00"})"),
       "STRICT_COMMAND_JSON"},
      {"an array of three texts", command_line("execute_step", R"(["a","b","c"])"), "STRICT_COMMAND_JSON"},
      {"nesting far beyond the bound",
       command_line("shutdown_owner", std::string(30'000, '[') + std::string(30'000, ']')), "STRICT_COMMAND_JSON"},
      // Schema and request id.
      {"another schema", command_line("shutdown_owner", "{}", "r1", "kestrane-owner-process/1"),
       "COMMAND_SCHEMA_OR_ID"},
      {"another schema and an unknown method", command_line("reboot", "{}", "r1", "kestrane-owner-process/3"),
       "COMMAND_SCHEMA_OR_ID"},
      {"a request id of 129 characters", command_line("shutdown_owner", "{}", std::string(129, 'r')),
       "COMMAND_SCHEMA_OR_ID"},
      {"a request id with a blank", command_line("shutdown_owner", "{}", "r 1"), "COMMAND_SCHEMA_OR_ID"},
      {"a request id with a slash", command_line("shutdown_owner", "{}", "r/1"), "COMMAND_SCHEMA_OR_ID"},
      {"an empty request id", command_line("shutdown_owner", "{}", ""), "COMMAND_SCHEMA_OR_ID"},
      // Method and parameters.
      {"an unknown method", command_line("reboot", "{}"), "METHOD_UNKNOWN"},
      {"a method with a trailing blank", command_line("open_owner ", R"({"mode":"create_new"})"), "METHOD_UNKNOWN"},
      {"a method in capitals", command_line("Shutdown_owner", "{}"), "METHOD_UNKNOWN"},
      {"shutdown with a mode", command_line("shutdown_owner", R"({"mode":"create_new"})"), "METHOD_PARAMS_MISMATCH"},
      {"open without a mode", command_line("open_owner", "{}"), "METHOD_PARAMS_MISMATCH"},
      {"cleanup with an array of two", command_line("cleanup_local", R"([")" + kHandle + R"(","operator"])"),
       "METHOD_PARAMS_MISMATCH"},
      {"execute with cleanup parameters", replaced(kCleanup, "cleanup_local", "execute_step"),
       "METHOD_PARAMS_MISMATCH"},
      {"query with a mode", command_line("query_exact", R"({"mode":"create_new"})"), "METHOD_PARAMS_MISMATCH"},
      // Handles, reasons and the step.
      {"a handle in capitals", command_line("execute_step", step_params(upper_handle, kStepHex)), "HANDLE_FORMAT"},
      {"a handle of 31 characters", command_line("query_exact", step_params(kHandle.substr(1), kStepHex)),
       "HANDLE_FORMAT"},
      {"a handle of 33 characters", command_line("execute_step", step_params(kHandle + "0", kStepHex)),
       "HANDLE_FORMAT"},
      {"a bad handle and a bad step", command_line("execute_step", step_params(upper_handle, "0")), "HANDLE_FORMAT"},
      {"step hex of odd length", command_line("execute_step", step_params(kHandle, kStepHex + "0")),
       "HEX_BOUND_OR_LENGTH"},
      {"step bytes that are no step", command_line("execute_step", step_params(kHandle, hex_of_text("{}"))),
       "STRICT_STEP_JSON"},
      {"a cleanup handle in capitals", replaced(kCleanup, kHandle, upper_handle), "CLEANUP_HANDLE_OR_REASON"},
      {"a cleanup handle of 33 characters", replaced(kCleanup, kHandle, kHandle + "0"), "CLEANUP_HANDLE_OR_REASON"},
      {"a reason with a blank", replaced(kCleanup, "operator", "by operator"), "CLEANUP_HANDLE_OR_REASON"},
      {"an empty reason", replaced(kCleanup, "operator", ""), "CLEANUP_HANDLE_OR_REASON"},
  };
  // Parameters that fit no alternative shape, such as null, a number, an extra key or three texts,
  // are a JSON form refusal. Parameters that do fit some shape but belong to another method give
  // METHOD_PARAMS_MISMATCH. For example, cleanup's array of two texts has the shape of step
  // parameters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(parse(c.line)), c.code);
  }
}

}  // namespace
}  // namespace kestrane::worker::testing
