/*
 * Parses one command line in stages: framing, JSON with repeated keys refused, the envelope's
 * fixed fields, then params matched against each shape in turn, the schema and id, the method
 * name, and finally whether the method and the params shape agree before step or cleanup fields
 * are checked. Params are read by shape before the method is known, so params that fit no shape
 * give STRICT_COMMAND_JSON even when the method name is unknown.
 */
#include "worker/request_line.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "util/hex.h"
#include "util/json_parse.h"
#include "util/json_record.h"
#include "util/json_value.h"
#include "util/text_forms.h"
#include "worker/codes.h"
#include "worker/response_line.h"

namespace kestrane::worker {
namespace {

// The command line's JSON document; `params` is told apart by its shape below.
struct RequestEnvelope {
  std::string schema;
  std::string request_id;
  std::string method;
  util::JsonValue params;

  // The key and member pairs from_json_value reads the envelope through; params stays a JsonValue
  // so its shape can be tried afterwards.
  static constexpr auto json_fields() {
    return std::tuple{util::json_field("schema", &RequestEnvelope::schema),
                      util::json_field("request_id", &RequestEnvelope::request_id),
                      util::json_field("method", &RequestEnvelope::method),
                      util::json_field("params", &RequestEnvelope::params)};
  }
};

struct OpenParams {
  OpenMode mode = OpenMode::create_new;
  static constexpr auto json_fields() { return std::tuple{util::json_field("mode", &OpenParams::mode)}; }
};

struct StepParams {
  std::string handle;
  std::string original_step_hex;
  static constexpr auto json_fields() {
    return std::tuple{util::json_field("handle", &StepParams::handle),
                      util::json_field("original_step_hex", &StepParams::original_step_hex)};
  }
};

struct CleanupParams {
  std::string handle;
  std::string reason;
  static constexpr auto json_fields() {
    return std::tuple{util::json_field("handle", &CleanupParams::handle),
                      util::json_field("reason", &CleanupParams::reason)};
  }
};

// With no fields, this shape matches only params that hold nothing.
struct EmptyParams {
  static constexpr auto json_fields() { return std::tuple{}; }
};

// Untagged: the first alternative, in this order, whose fields the value holds
// exactly (each key once, no other key, or an array of exactly its fields).
using WireParams = std::variant<OpenParams, StepParams, CleanupParams, EmptyParams>;

template <std::size_t I = 0>
std::optional<WireParams> read_wire_params(const util::JsonValue& value) {
  if constexpr (I == std::variant_size_v<WireParams>) {
    return std::nullopt;
  } else {
    if (auto read = util::from_json_value<std::variant_alternative_t<I, WireParams>>(value)) {
      return WireParams(std::in_place_index<I>, std::move(*read));
    }
    return read_wire_params<I + 1>(value);
  }
}

enum class Method : std::uint8_t { open_owner, execute_step, query_exact, cleanup_local, shutdown_owner };

// Byte for byte: no case folding, no trimming.
std::optional<Method> method_named(std::string_view name) {
  // Compared byte for byte over five fixed names; any other text gives none and METHOD_UNKNOWN.
  static constexpr std::array<std::pair<std::string_view, Method>, 5> kMethods{{
      {"open_owner", Method::open_owner},
      {"execute_step", Method::execute_step},
      {"query_exact", Method::query_exact},
      {"cleanup_local", Method::cleanup_local},
      {"shutdown_owner", Method::shutdown_owner},
  }};
  for (const auto& [text, method] : kMethods) {
    if (text == name) return method;
  }
  return std::nullopt;
}

using RequestMethod = decltype(OwnerRequest::method);

// The handle is checked before the step is decoded, so a bad handle gives HANDLE_FORMAT even when
// the step is bad too; parse_step_hex's own error passes through unchanged. The fields are moved
// out of params.
util::Result<RequestMethod> step_method(Method method, StepParams& params) {
  if (!util::is_lower_hex_id(params.handle)) return codes::HANDLE_FORMAT;
  auto step = parse_step_hex(params.original_step_hex);
  if (!step) return step.error();
  if (method == Method::execute_step) return RequestMethod(ExecuteStep{std::move(params.handle), std::move(*step)});
  return RequestMethod(QueryExact{std::move(params.handle), std::move(*step)});
}

util::Result<RequestMethod> cleanup_method(CleanupParams& params) {
  // Either field failing gives the one code CLEANUP_HANDLE_OR_REASON.
  if (!util::is_lower_hex_id(params.handle) || !util::is_identifier(params.reason)) {
    return codes::CLEANUP_HANDLE_OR_REASON;
  }
  return RequestMethod(CleanupLocal{std::move(params.handle), std::move(params.reason)});
}

// Each method takes exactly one params shape; any other falls out of the switch, e.g.
// shutdown_owner with {"mode":"create_new"} gives METHOD_PARAMS_MISMATCH.
util::Result<RequestMethod> method_with_params(Method method, WireParams& params) {
  switch (method) {
    case Method::open_owner:
      if (const auto* open = std::get_if<OpenParams>(&params)) return RequestMethod(OpenOwner{open->mode});
      break;
    case Method::execute_step:
    case Method::query_exact:
      if (auto* step = std::get_if<StepParams>(&params)) return step_method(method, *step);
      break;
    case Method::cleanup_local:
      if (auto* cleanup = std::get_if<CleanupParams>(&params)) return cleanup_method(*cleanup);
      break;
    case Method::shutdown_owner:
      if (std::holds_alternative<EmptyParams>(params)) return RequestMethod(ShutdownOwner{});
      break;
  }
  return codes::METHOD_PARAMS_MISMATCH;
}

// Holds a line to the framer's rules, 1 to 65,536 bytes with no carriage return or line feed, even
// when it did not come through the framer.
bool is_one_framed_line(util::ByteView line) {
  const bool holds_line_end =
      std::any_of(line.begin(), line.end(), [](std::uint8_t b) { return b == '\r' || b == '\n'; });
  return !line.empty() && line.size() <= kMaxCommandLineBytes && !holds_line_end;
}

}  // namespace

util::Result<OwnerRequest> parse_request_line(util::ByteView line) {
  if (!is_one_framed_line(line)) return codes::COMMAND_LINE_BOUND_OR_FRAMING;

  // Repeated keys are refused at every depth: no alternative of the parameters
  // takes a repeated key either, so the outcome is the same as reading the
  // parameters apart.
  const auto document = util::parse_json_text(line, util::RepeatedKeys::refuse);
  // All three reading failures share STRICT_COMMAND_JSON.
  if (!document) return codes::STRICT_COMMAND_JSON;
  auto envelope = util::from_json_value<RequestEnvelope>(*document);
  if (!envelope) return codes::STRICT_COMMAND_JSON;
  auto params = read_wire_params(envelope->params);
  if (!params) return codes::STRICT_COMMAND_JSON;

  // Checked only after the whole document has been read, so a wrong schema inside malformed params
  // still gives STRICT_COMMAND_JSON.
  if (envelope->schema != kProtocolSchema || !util::is_identifier(envelope->request_id)) {
    return codes::COMMAND_SCHEMA_OR_ID;
  }
  const auto method = method_named(envelope->method);
  if (!method) return codes::METHOD_UNKNOWN;
  auto request_method = method_with_params(*method, *params);
  if (!request_method) return request_method.error();
  return OwnerRequest{std::move(envelope->request_id), std::move(*request_method)};
}

}  // namespace kestrane::worker
