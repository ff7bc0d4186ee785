#pragma once

// One command line of the owner protocol read into one request, or refused
// with one code. The envelope is read leniently (object or array form, blanks
// between tokens, escapes decoded); the step it may carry is taken only in its
// exact text form (decoded_step.h). Parsing reads nothing but the line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "util/bytes.h"
#include "util/result.h"
#include "worker/decoded_step.h"
#include "worker/line_framer.h"

namespace kestrane::worker {

enum class OpenMode : std::uint8_t { create_new, recover_existing };

constexpr std::array<std::string_view, 2> json_enum_names(OpenMode /*mode*/) {
  return {"create_new", "recover_existing"};
}

struct OpenOwner {
  OpenMode mode = OpenMode::create_new;
  friend bool operator==(const OpenOwner&, const OpenOwner&) = default;
};

// The two step methods carry the same fields: the session handle (32
// lower-case hex characters) and the decoded step.
struct ExecuteStep {
  std::string handle;
  DecodedStep step;
  friend bool operator==(const ExecuteStep&, const ExecuteStep&) = default;
};

struct QueryExact {
  std::string handle;
  DecodedStep step;
  friend bool operator==(const QueryExact&, const QueryExact&) = default;
};

struct CleanupLocal {
  std::string handle;
  std::string reason;  // an identifier
  friend bool operator==(const CleanupLocal&, const CleanupLocal&) = default;
};

struct ShutdownOwner {
  friend bool operator==(const ShutdownOwner&, const ShutdownOwner&) = default;
};

struct OwnerRequest {
  std::string request_id;  // an identifier, echoed in the answer
  std::variant<OpenOwner, ExecuteStep, QueryExact, CleanupLocal, ShutdownOwner> method;

  friend bool operator==(const OwnerRequest&, const OwnerRequest&) = default;
};

// The first failing check decides, in this order: "COMMAND_LINE_BOUND_OR_FRAMING",
// "STRICT_COMMAND_JSON", "COMMAND_SCHEMA_OR_ID", "METHOD_UNKNOWN",
// "METHOD_PARAMS_MISMATCH", then for the step methods "HANDLE_FORMAT" and the
// codes of parse_step_hex, for "cleanup_local" "CLEANUP_HANDLE_OR_REASON".
util::Result<OwnerRequest> parse_request_line(util::ByteView line);

}  // namespace kestrane::worker
