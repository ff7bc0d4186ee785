/*
 * Builds the owner protocol's JSON command lines and the step records a supervisor sends.
 * command_line serializes the schema, request id, method and params as one object, and step_params
 * carries a step as lowercase hex of its serialized bytes. Steps numbers its steps through next,
 * so each open, exchange or close takes the next sequence number, starting from 1.
 */
#include "support/tools/demo_protocol.h"

#include "platform/clock.h"
#include "support/machines/journal_steps.h"
#include "util/hex.h"
#include "util/json_writer.h"

namespace kestrane::test_support {

// Through the seam, so that a test run moved to another day signs its
// documents on that day too.
std::int64_t now_unix() { return platform::system_time_unix_ms() / 1000; }

std::string text_of(const util::JsonValue& value) {
  const util::Bytes bytes = util::serialize_json_value_bytes(value);
  return std::string(bytes.begin(), bytes.end());
}

util::JsonValue object_of(std::vector<std::pair<std::string, util::JsonValue>> members) {
  util::JsonObject object;
  // insert_or_assign: a key given twice keeps its later value.
  for (auto& [key, value] : members) object.insert_or_assign(key, std::move(value));
  return object;
}

const util::JsonValue& member(const util::JsonValue& value, std::string_view key) {
  // A static null, so a missing member returns a reference that outlives the call.
  static const util::JsonValue none;
  const util::JsonValue* found = value.find(key);
  return found != nullptr ? *found : none;
}

std::string string_member(const util::JsonValue& value, std::string_view key) {
  const std::string* text = member(value, key).as_string();
  return text != nullptr ? *text : std::string();
}

std::string command_line(std::string_view request_id, std::string_view method, util::JsonValue params) {
  return text_of(object_of(
      {{"schema", kProtocolSchema}, {"request_id", request_id}, {"method", method}, {"params", std::move(params)}}));
}

util::JsonValue step_params(std::string_view handle, const journal::StepRequest& request) {
  return object_of({{"handle", handle},
                    {"original_step_hex", util::encode_hex_lower(journal::serialize_step_request_bytes(request))}});
}

journal::StepRequest Steps::exchange(const FakeRequest& frame) {
  journal::StepRequest request = next(journal::StepAction::exchange);
  // The frame id follows the sequence number: the third step is "frame-3". The expected receive
  // length is the length of the frame's success response.
  request.frame_id = "frame-" + std::to_string(request.sequence);
  request.frame_kind = static_cast<profile::FrameKind>(frame.kind);
  request.full_frame = build_request(frame);
  request.expected_rx_len = static_cast<std::uint32_t>(success_response_length(frame));
  // Only write frames carry the binding's write confirmation id.
  if (is_fake_write(frame.kind)) request.confirmation_id = binding_.write_confirmation->confirmation_id;
  return request;
}

journal::StepRequest Steps::next(journal::StepAction action) { return bare_step(binding_, ++sequence_, action); }

}  // namespace kestrane::test_support
