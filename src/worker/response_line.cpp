/*
 * Writes each response as one JSON object into a writer bounded at kMaxResponseBytes:
 * write_envelope_start writes schema and request_id, the caller adds result or error, and
 * finish_line closes the object, checks the writer and adds the line feed. Keys appear in call
 * order, so these functions fix their order.
 */
#include "worker/response_line.h"

#include "util/json_writer.h"
#include "util/text_forms.h"
#include "worker/codes.h"

namespace kestrane::worker {
namespace {

// The bounded response buffer: a piece that would pass the bound is not
// appended and fails the line, and nothing is written after it.
util::JsonWriter response_buffer() { return util::JsonWriter(kResponseInitialBytes, kMaxResponseBytes); }

void write_envelope_start(util::JsonWriter& out, util::JsonObjectState& state, std::string_view request_id) {
  out.raw("{");
  util::write_json_key(out, state, "schema");
  out.string(kProtocolSchema);
  util::write_json_key(out, state, "request_id");
  out.string(request_id);
}

util::Result<util::Bytes> finish_line(util::JsonWriter& out) {
  out.raw("}");
  // Checked once at the end: a piece that would pass the bound fails the writer, and nothing is
  // written after it.
  if (!out.ok()) return codes::RESPONSE_SERIALIZE_OR_CAPACITY;
  util::Bytes line = out.take();
  // Added after the bound check, so a 262,143-byte body gives a 262,144-byte line.
  line.push_back('\n');  // outside the bound
  return line;
}

}  // namespace

util::Result<util::Bytes> build_result_line(std::string_view request_id, const util::JsonValue& result) {
  if (!util::is_identifier(request_id)) return codes::RESPONSE_REQUEST_ID;
  util::JsonWriter out = response_buffer();
  util::JsonObjectState state;
  write_envelope_start(out, state, request_id);
  util::write_json_key(out, state, "result");
  util::write_json_value(out, result);
  return finish_line(out);
}

util::Result<util::Bytes> build_error_line(std::string_view request_id, std::string_view code) {
  // A non-identifier code is refused here; error_line_to_send is the path that replaces it
  // instead.
  if (!util::is_identifier(request_id) || !util::is_identifier(code)) return codes::RESPONSE_REQUEST_ID_OR_ERROR_CODE;
  util::JsonWriter out = response_buffer();
  util::JsonObjectState state;
  write_envelope_start(out, state, request_id);
  util::write_json_key(out, state, "error");
  out.raw("{");
  util::JsonObjectState error_state;
  util::write_json_key(out, error_state, "code");
  out.string(code);
  out.raw("}");
  return finish_line(out);
}

std::string_view printable_error_code(std::string_view code) {
  return util::is_identifier(code) ? code : codes::NATIVE_OWNER_REJECTED.text();
}

util::Result<util::Bytes> error_line_to_send(std::string_view request_id, std::string_view code) {
  return build_error_line(request_id, printable_error_code(code));
}

}  // namespace kestrane::worker
