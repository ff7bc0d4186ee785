/*
 * Builds an exchange receipt as a JSON object, one member per key, from the session, the step
 * request, the raw step bytes, the socket observation and the step's timing facts. Optional inputs
 * become JSON null when absent, call lists become arrays of each call's own value, and the
 * transmitted frame and the step bytes appear as SHA-256 hex digests. Members go in through
 * insert_or_assign, so a repeated key would keep only its last value.
 */
#include "support/machines/tree_exchange_receipt.h"

#include <string>
#include <utility>
#include <vector>

#include "util/hex.h"

namespace kestrane::test_support {
namespace {

template <typename T>
util::JsonValue value_or_null(const std::optional<T>& value) {
  // An empty optional becomes null instead of an absent key, so every receipt carries the same set
  // of keys.
  return value ? util::JsonValue(*value) : util::JsonValue(nullptr);
}

util::JsonValue call_values(const std::vector<exchange::CallRecord>& calls) {
  util::JsonArray values;
  values.reserve(calls.size());
  for (const auto& call : calls) values.push_back(call.to_value());
  return util::JsonValue(std::move(values));
}

util::JsonValue id_values(const std::vector<std::uint64_t>& ids) {
  util::JsonArray values(ids.begin(), ids.end());
  return util::JsonValue(std::move(values));
}

// The fault; without one, an incomplete operation's close status; else nothing.
util::JsonValue error_code_of(const exchange::Observation& observation,
                              const std::optional<profile::GrammarCloseStatus>& close_status) {
  // A fault takes precedence over the close status: a fault with close status complete still gives
  // the fault, while no fault with complete gives null.
  if (observation.fault) return util::JsonValue(*observation.fault);
  if (close_status && *close_status != profile::GrammarCloseStatus::complete) {
    return util::JsonValue(profile::close_status_name(*close_status).text());
  }
  return util::JsonValue(nullptr);
}

util::JsonValue close_status_value(const std::optional<profile::GrammarCloseStatus>& close_status) {
  if (!close_status) return util::JsonValue(nullptr);
  return util::JsonValue(profile::close_status_name(*close_status).text());
}

util::JsonValue tx_sha256_of(const util::Bytes& frame) {
  // An empty frame gives null instead of the digest of zero bytes.
  if (frame.empty()) return util::JsonValue(nullptr);
  return util::JsonValue(util::sha256_hex(frame));
}

std::string native_call_id(const journal::ReceiptSession& session, const journal::StepRequest& request) {
  // Joins journal id, process id and sequence with colons; journal "j1", process 42 and sequence 7
  // give "j1:42:7".
  return session.journal_id + ":" + std::to_string(session.process_id) + ":" + std::to_string(request.sequence);
}

}  // namespace

util::JsonValue build_exchange_receipt_tree(const journal::ReceiptSession& session, const journal::StepRequest& request,
                                            util::ByteView step_bytes, const exchange::Observation& observation,
                                            const journal::ReceiptStepFacts& facts) {
  util::JsonObject receipt;
  const auto put = [&receipt](std::string key, util::JsonValue value) {
    receipt.insert_or_assign(std::move(key), std::move(value));
  };
  put("schema", journal::kExchangeReceiptSchema);
  // The step as requested.
  put("action", journal::step_action_to_value(request.action));
  put("operation_id", request.operation_id);
  put("epoch", request.epoch);
  put("sequence", request.sequence);
  put("io_id", request.io_id);
  put("frame_id", value_or_null(request.frame_id));
  put("frame_kind", profile::frame_kind_name(request.frame_kind));
  put("tx_sha256", tx_sha256_of(request.full_frame));
  put("write_confirmation_id", value_or_null(request.confirmation_id));
  // Hashes the step bytes as they were passed in, not the parsed request.
  put("original_step_sha256", util::sha256_hex(step_bytes));
  put("rx_len_profile_success", value_or_null(facts.rx_len_profile_success));
  put("grammar_close_status", close_status_value(facts.close_status));
  // What happened on the socket.
  put("outcome", observation.ends_clean() ? "COMPLETE" : "UNKNOWN");
  put("error_code", error_code_of(observation, facts.close_status));
  put("tx_len", observation.tx_len);
  put("tx_accepted", value_or_null(observation.tx_accepted));
  put("send_calls", call_values(observation.send_calls));
  put("recv_calls", call_values(observation.recv_calls));
  put("rx_hex", observation.rx_hex);
  put("rx_complete", observation.rx_complete);
  put("native_error", value_or_null(observation.native_error));
  // The close record's own value when a close was observed, else null.
  put("native_close", observation.close ? observation.close->to_value() : util::JsonValue(nullptr));
  // The time budget.
  put("before_us", facts.before_us);
  put("after_us", facts.after_us);
  put("budget_remaining_us", facts.budget_remaining_us);
  // Where and under what it ran.
  put("journal_id", session.journal_id);
  put("binding_sha256", session.binding_sha256);
  put("site_policy_sha256", session.site_policy_sha256);
  put("profile_sha256", session.profile_sha256);
  // A constant: every tree names the product flavour.
  put("native_flavour", "product");
  put("native_process_id", session.process_id);
  put("native_call_id", native_call_id(session, request));
  // The ids become an array in the session's order.
  put("quarantined_resource_identifiers", id_values(session.quarantined_resource_ids));
  // This program never vouches for the physical PLC or for control.
  put("physical_plc_verified", false);
  put("control_eligible", false);
  return util::JsonValue(std::move(receipt));
}

}  // namespace kestrane::test_support
