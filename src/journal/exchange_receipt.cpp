/*
 * Builds a step's receipt as one JSON object written directly into a buffer. ReceiptMembers
 * carries the writer and its per-object state, so each member gets its key and separator in turn.
 * build_exchange_receipt puts the members one by one in byte order of their keys, using helpers
 * for the call lists, the close facts and the derived texts. Nothing sorts the keys afterwards, so
 * the order of the calls is the order in the bytes.
 */
#include "journal/exchange_receipt.h"

#include <optional>
#include <string_view>

#include "util/hex.h"
#include "util/json_record.h"
#include "util/json_writer.h"

namespace kestrane::journal {
namespace {

// A receipt is about a kilobyte; the largest a step can give is about four.
constexpr std::size_t kUsualReceiptBytes = 2048;

// Every member of a receipt goes through this, so that they stand in the
// order written, which is the byte order of their keys.
class ReceiptMembers {
 public:
  // Holds a reference, so the writer must outlive this object; build_exchange_receipt keeps both
  // on its own stack.
  explicit ReceiptMembers(util::JsonWriter& out) : out_(out) {}

  template <typename T>
  void put(std::string_view key, const T& value) {
    util::write_json_key(out_, state_, key);
    util::JsonKind<T>::write(out_, value);
  }

  void text(std::string_view key, std::string_view value) { open(key).string(value); }

  void text_or_null(std::string_view key, std::optional<std::string_view> value) {
    if (value) {
      text(key, *value);
    } else {
      // An absent value is still written, as null, so this key appears in every receipt.
      open(key).null();
    }
  }

  // A member whose value the caller writes next.
  util::JsonWriter& open(std::string_view key) {
    util::write_json_key(out_, state_, key);
    return out_;
  }

 private:
  util::JsonWriter& out_;
  util::JsonObjectState state_;
};

// Each call record is written with its own keys in byte order, separated by commas; an empty list
// gives an empty array.
void write_calls(util::JsonWriter& out, const std::vector<exchange::CallRecord>& calls) {
  out.raw("[");
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (i > 0) out.raw(",");
    util::write_json_record_in_key_order(out, calls[i]);
  }
  out.raw("]");
}

// No close facts gives null, so native_close is present in every receipt.
void write_close(util::JsonWriter& out, const std::optional<exchange::CloseFacts>& close) {
  if (close) {
    util::write_json_record_in_key_order(out, *close);
  } else {
    out.null();
  }
}

// The fault; without one, an incomplete operation's close status; else nothing.
std::optional<std::string_view> error_code_of(const exchange::Observation& observation,
                                              const std::optional<profile::GrammarCloseStatus>& close_status) {
  // A fault takes precedence over the close status: an incomplete close that also has a fault
  // reports the fault.
  if (observation.fault) return *observation.fault;
  // A complete close gives no error_code, and any other status gives its name.
  if (close_status && *close_status != profile::GrammarCloseStatus::complete) {
    return profile::close_status_name(*close_status).text();
  }
  return std::nullopt;
}

std::optional<std::string_view> close_status_text(const std::optional<profile::GrammarCloseStatus>& close_status) {
  if (!close_status) return std::nullopt;
  return profile::close_status_name(*close_status).text();
}

std::optional<std::string> tx_sha256_of(const util::Bytes& frame) {
  // An empty frame has no digest, so tx_sha256 is written as null.
  if (frame.empty()) return std::nullopt;
  return util::sha256_hex(frame);
}

std::string native_call_id(const ReceiptSession& session, const StepRequest& request) {
  // For example, journal "j", process 42 and sequence 7 give "j:42:7".
  return session.journal_id + ":" + std::to_string(session.process_id) + ":" + std::to_string(request.sequence);
}

}  // namespace

util::Bytes build_exchange_receipt(const ReceiptSession& session, const StepRequest& request,
                                   std::string_view original_step_sha256, const exchange::Observation& observation,
                                   const ReceiptStepFacts& facts) {
  util::JsonWriter out(kUsualReceiptBytes);
  out.raw("{");
  ReceiptMembers members(out);
  // The keys from here to the end must stay in byte order, so a new member goes where its key
  // sorts and not at the end.
  members.put("action", request.action);
  members.put("after_us", facts.after_us);
  members.put("before_us", facts.before_us);
  members.put("binding_sha256", session.binding_sha256);
  members.put("budget_remaining_us", facts.budget_remaining_us);
  // This program never vouches for the physical PLC or for control.
  members.put("control_eligible", false);
  members.put("epoch", request.epoch);
  members.text_or_null("error_code", error_code_of(observation, facts.close_status));
  members.put("frame_id", request.frame_id);
  members.put("frame_kind", request.frame_kind);
  members.text_or_null("grammar_close_status", close_status_text(facts.close_status));
  members.put("io_id", request.io_id);
  members.put("journal_id", session.journal_id);
  members.put("native_call_id", native_call_id(session, request));
  // open writes only the key, and write_close then supplies the value.
  write_close(members.open("native_close"), observation.close);
  members.put("native_error", observation.native_error);
  members.text("native_flavour", "product");
  members.put("native_process_id", session.process_id);
  members.put("operation_id", request.operation_id);
  members.text("original_step_sha256", original_step_sha256);
  // Only an observation that ends_clean counts as COMPLETE; anything else is UNKNOWN.
  members.text("outcome", observation.ends_clean() ? "COMPLETE" : "UNKNOWN");
  members.put("physical_plc_verified", false);
  members.put("profile_sha256", session.profile_sha256);
  members.put("quarantined_resource_identifiers", session.quarantined_resource_ids);
  write_calls(members.open("recv_calls"), observation.recv_calls);
  members.put("rx_complete", observation.rx_complete);
  members.put("rx_hex", observation.rx_hex);
  members.put("rx_len_profile_success", facts.rx_len_profile_success);
  members.text("schema", kExchangeReceiptSchema);
  write_calls(members.open("send_calls"), observation.send_calls);
  members.put("sequence", request.sequence);
  members.put("site_policy_sha256", session.site_policy_sha256);
  members.put("tx_accepted", observation.tx_accepted);
  members.put("tx_len", observation.tx_len);
  // The digest covers the request's full_frame, not the observed tx_len count of bytes sent.
  members.put("tx_sha256", tx_sha256_of(request.full_frame));
  members.put("write_confirmation_id", request.confirmation_id);
  out.raw("}");
  return util::take_infallible_output(out);
}

}  // namespace kestrane::journal
