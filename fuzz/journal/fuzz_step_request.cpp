// Step bytes come from the supervising process. The strict reader must never
// crash and must take only a request's own text; validation must give one of
// its two codes or success for whatever it takes; and whatever the lenient
// reader takes must write out to a text the strict reader gives back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "journal/codes.h"
#include "journal/step_request.h"
#include "util/json_record.h"

using namespace kestrane;

namespace {

void check_verdict(const journal::StepRequest& request) {
  const auto verdict = journal::validate_step(request);
  if (verdict) return;
  const util::ErrorCode& error = verdict.error();
  const bool known =
      error.code == journal::codes::STEP_IDENTITY_OR_BOUND || error.code == journal::codes::STEP_ACTION_SHAPE;
  if (!known || error.os_error) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const util::ByteView input(data, size);
  const auto strict = journal::parse_strict_step_request(input);
  if (strict) {
    if (journal::serialize_step_request_bytes(*strict) != util::Bytes(input.begin(), input.end())) std::abort();
    check_verdict(*strict);
  }

  const auto lenient = util::from_json_bytes<journal::StepRequest>(input);
  if (strict && !(lenient && *lenient == *strict)) std::abort();
  if (lenient) {
    const auto again = journal::parse_strict_step_request(journal::serialize_step_request_bytes(*lenient));
    if (!again || !(*again == *lenient)) std::abort();
  }
  return 0;
}
