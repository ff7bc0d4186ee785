/*
 * Reads, checks and writes step requests. ParsedStep::read rejects empty or oversized bytes, then
 * accepts only bytes that are exactly a request's text form. validate_step then checks the
 * identity fields, and after them the fields that the request's action needs or forbids.
 */
#include "journal/step_request.h"

#include <cstddef>

#include "journal/bounds.h"
#include "journal/codes.h"
#include "util/hex.h"
#include "util/text_forms.h"

namespace kestrane::journal {

KESTRANE_JSON_RECORD_DEFINITION(StepRequest)
namespace {

// A zero epoch or zero sequence fails, as does any identifier or binding digest not in its
// expected text form.
bool has_identity_within_bounds(const StepRequest& request) {
  return util::is_sha256_hex(request.binding_sha256) && util::is_identifier(request.operation_id) &&
         util::is_identifier(request.io_id) && request.epoch != 0 && request.sequence != 0;
}

// For example, a write-kind frame without confirmation_id fails, and so does a non-write frame
// with one. expected_rx_len must lie between 1 and the profile's response maximum, and the frame
// between 1 byte and the request maximum.
bool has_exchange_shape(const StepRequest& request) {
  if (!request.frame_id || !util::is_identifier(*request.frame_id)) return false;
  if (!request.frame_kind) return false;
  if (request.full_frame.empty() || request.full_frame.size() > profile::kMaxRequestFrameBytes) return false;
  if (!request.expected_rx_len || *request.expected_rx_len == 0 ||
      *request.expected_rx_len > profile::kMaxResponseBytes) {
    return false;
  }
  // Only a write names its confirmation; what it names is the gate's to judge.
  return request.confirmation_id.has_value() == profile::is_write_kind(*request.frame_kind);
}

// Open and close must carry none of the frame fields; any one of them present makes the step fail
// its shape check.
bool has_no_frame(const StepRequest& request) {
  return !request.frame_id && !request.frame_kind && request.full_frame.empty() && !request.expected_rx_len &&
         !request.confirmation_id;
}

}  // namespace

util::Bytes serialize_step_request_bytes(const StepRequest& request) { return util::serialize_record_bytes(request); }

std::optional<StepRequest> parse_strict_step_request(util::ByteView bytes) {
  return util::parse_strict_record<StepRequest>(bytes);
}

util::Result<ParsedStep> ParsedStep::read(util::ByteView bytes) {
  // The size bound is checked before parsing, so oversized input is never parsed.
  if (bytes.empty() || bytes.size() > kMaxStepBytes) return codes::ORIGINAL_STEP_BYTES_BOUND;
  auto request = parse_strict_step_request(bytes);
  if (!request) return codes::STRICT_STEP_INVALID;
  return ParsedStep(bytes, std::move(*request));
}

util::Result<void> validate_step(const StepRequest& request) {
  if (!has_identity_within_bounds(request)) return codes::STEP_IDENTITY_OR_BOUND;
  // The action alone decides which shape applies; a frame on an open step fails just as a missing
  // frame on an exchange does.
  const bool shaped = request.action == StepAction::exchange ? has_exchange_shape(request) : has_no_frame(request);
  if (!shaped) return codes::STEP_ACTION_SHAPE;
  return {};
}

util::JsonValue step_action_to_value(StepAction action) {
  // Indexes the names table by the enum value, so the table's order must follow the enumerators'
  // order.
  return util::JsonValue(json_enum_names(action)[static_cast<std::size_t>(action)]);
}

}  // namespace kestrane::journal
