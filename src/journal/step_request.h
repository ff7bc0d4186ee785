#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "profile/frame_kind.h"
#include "util/bytes.h"
#include "util/json_record.h"
#include "util/json_value.h"
#include "util/result.h"

namespace kestrane::journal {

enum class StepAction : std::uint8_t { open, exchange, close };

constexpr std::array<std::string_view, 3> json_enum_names(StepAction /*action*/) {
  return {"open", "exchange", "close"};
}

// One step of a PLC operation: open the connection, exchange one request
// frame and its response, or close. The supervising process sends it as its
// compact text; the journal keeps it in the step's intent and the receipt
// quotes it. The record holds any combination of fields; `validate_step`
// says which ones each action needs.
struct StepRequest {
  std::string binding_sha256;  // of the operation's manifest
  std::string operation_id;
  std::uint64_t epoch = 0;
  std::uint64_t sequence = 0;  // counted from 1 in the operation
  std::string io_id;           // the step's own identifier
  StepAction action = StepAction::open;
  std::optional<std::string> frame_id;
  std::optional<profile::FrameKind> frame_kind;
  util::Bytes full_frame;  // empty for open and close
  std::optional<std::uint32_t> expected_rx_len;
  std::optional<std::string> confirmation_id;  // the write confirmation of a write frame

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("binding_sha256", &StepRequest::binding_sha256),
                      util::json_field("operation_id", &StepRequest::operation_id),
                      util::json_field("epoch", &StepRequest::epoch),
                      util::json_field("sequence", &StepRequest::sequence),
                      util::json_field("io_id", &StepRequest::io_id),
                      util::json_field("action", &StepRequest::action),
                      util::json_field("frame_id", &StepRequest::frame_id),
                      util::json_field("frame_kind", &StepRequest::frame_kind),
                      util::json_field("full_frame", &StepRequest::full_frame),
                      util::json_field("expected_rx_len", &StepRequest::expected_rx_len),
                      util::json_field("confirmation_id", &StepRequest::confirmation_id)};
  }

  // Every field equal; an absent optional field never equals a present one.
  friend bool operator==(const StepRequest&, const StepRequest&) = default;
};
KESTRANE_JSON_RECORD(StepRequest);

// The step's text form: its compact record bytes. Their SHA-256 is the
// request digest of the may marker and the may event.
util::Bytes serialize_step_request_bytes(const StepRequest& request);

// The request whose text form `bytes` are exactly; none for anything else, a
// text that only reads as the same request included.
std::optional<StepRequest> parse_strict_step_request(util::ByteView bytes);

// Step bytes as received and the request read strictly from them. One is made
// only by that reading, so whoever is handed one knows the two agree and
// need not read the bytes again.
class ParsedStep {
 public:
  // "ORIGINAL_STEP_BYTES_BOUND" for no bytes or more than a step may hold,
  // then "STRICT_STEP_INVALID" for bytes that are not a request's text form.
  static util::Result<ParsedStep> read(util::ByteView bytes);

  const util::Bytes& bytes() const { return bytes_; }
  const StepRequest& request() const { return request_; }

 private:
  ParsedStep(util::ByteView bytes, StepRequest request)
      : bytes_(bytes.begin(), bytes.end()), request_(std::move(request)) {}

  util::Bytes bytes_;
  StepRequest request_;
};

// The identity and bounds of a step ("STEP_IDENTITY_OR_BOUND"), then the
// fields its action needs and forbids ("STEP_ACTION_SHAPE"). The frame against
// the profile, the request against the manifest and the sequence against the
// journal are checked elsewhere.
util::Result<void> validate_step(const StepRequest& request);

// The action's name as a JSON string.
util::JsonValue step_action_to_value(StepAction action);

}  // namespace kestrane::journal
