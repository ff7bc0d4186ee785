// Command lines come from the supervising process. Whatever a line holds, the
// parser must never crash and must give either a request whose every field
// meets its rule or one of its own codes, without an OS number; blanks around
// the value must change nothing; and the request id of an accepted line must
// be echoable in a response line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "journal/codes.h"
#include "journal/step_request.h"
#include "util/hex.h"
#include "util/json_record.h"
#include "util/text_forms.h"
#include "worker/codes.h"
#include "worker/request_line.h"
#include "worker/response_line.h"

using namespace kestrane;

namespace {

// Aborts rather than returning, so any broken rule stops the fuzzer at the check that failed.
void require(bool condition) {
  if (!condition) std::abort();
}

// A handle is exactly 32 characters that decode_hex_pairs accepts, so it names 16 bytes.
bool is_handle(const std::string& text) { return text.size() == 32 && util::decode_hex_pairs(text).has_value(); }

// A decoded step must hold between one byte and half the hex bound, since two hex characters give
// one byte. It must also be its request's own compact form, carry that form's SHA-256, and pass
// the journal's step validation.
void check_step(const std::string& handle, const worker::DecodedStep& step) {
  require(is_handle(handle));
  require(!step.bytes.empty() && step.bytes.size() <= worker::kMaxStepHexChars / 2);
  require(util::serialize_record_bytes(step.request) == step.bytes);
  require(step.sha256 == util::sha256_hex(step.bytes));
  require(journal::validate_step(step.request).ok());
}

// The request id must be an identifier that a result line can echo. The method variant then
// decides the further checks: execute and query steps get the step rules, and cleanup gets the
// handle and reason rules.
void check_request(const worker::OwnerRequest& request) {
  require(util::is_identifier(request.request_id));
  require(worker::build_result_line(request.request_id, util::JsonValue()).ok());
  if (const auto* execute = std::get_if<worker::ExecuteStep>(&request.method))
    check_step(execute->handle, execute->step);
  if (const auto* query = std::get_if<worker::QueryExact>(&request.method)) check_step(query->handle, query->step);
  if (const auto* cleanup = std::get_if<worker::CleanupLocal>(&request.method)) {
    require(is_handle(cleanup->handle) && util::is_identifier(cleanup->reason));
  }
}

void check_refusal(const util::ErrorCode& error) {
  namespace c = worker::codes;
  // The twelve codes a refusal may carry; one of them comes from the journal's step validation
  // rather than from the worker's own codes.
  static constexpr std::array<util::Code, 12> kCodes{c::COMMAND_LINE_BOUND_OR_FRAMING,
                                                     c::STRICT_COMMAND_JSON,
                                                     c::COMMAND_SCHEMA_OR_ID,
                                                     c::METHOD_UNKNOWN,
                                                     c::METHOD_PARAMS_MISMATCH,
                                                     c::HANDLE_FORMAT,
                                                     c::HEX_BOUND_OR_LENGTH,
                                                     c::STRICT_STEP_JSON,
                                                     journal::codes::STEP_ACTION_SHAPE,
                                                     c::STEP_SERIALIZE_FAILED,
                                                     c::STEP_NOT_CANONICAL,
                                                     c::CLEANUP_HANDLE_OR_REASON};
  bool known = false;
  for (const util::Code code : kCodes) known = known || error.code == code;
  // A refusal passes only with one of the listed codes and no OS error number.
  require(known && !error.os_error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const util::ByteView line(data, size);
  const auto request = worker::parse_request_line(line);
  if (request) {
    check_request(*request);
  } else {
    check_refusal(request.error());
  }

  // The blanked copy is two bytes longer, so it is tried only while it still fits the command-line
  // bound. An empty line is skipped.
  if (!line.empty() && line.size() + 2 <= worker::kMaxCommandLineBytes) {
    util::Bytes blanked{' '};
    blanked.insert(blanked.end(), line.begin(), line.end());
    blanked.push_back('\t');
    const auto again = worker::parse_request_line(blanked);
    // A leading space and a trailing tab must change nothing: the same success with an equal
    // request, or the same error.
    require(again.ok() == request.ok());
    if (request) {
      require(*again == *request);
    } else {
      require(again.error() == request.error());
    }
  }
  return 0;
}
