/*
 * Builds the JSON result documents the worker answers with, one public builder per outcome. Most
 * builders start from state_document, which holds a "state" string and the caller's owner status,
 * and then add one member through with_member. open_result, cleanup_result and shutdown_result
 * build their objects directly. A receipt is never embedded as raw bytes: reference_of turns it
 * into a reference value made from its hex and SHA-256. open_result and unresolved_result mark the
 * PLC as unverified and not eligible for control.
 */
#include "worker/result_documents.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "profile/profile_pins.h"
#include "worker/product_build_report.h"
#include "worker/receipt_reference.h"
#include "worker/response_line.h"

namespace kestrane::worker {
namespace {

// A session is never taken for proof that the PLC is the real one, nor for control.
void add_unverified_plc(util::JsonObject& document) {
  document.insert_or_assign("physical_plc_verified", false);
  document.insert_or_assign("control_eligible", false);
}

// Base shape shared by the state-named results, {"owner": ..., "state": ...}, to which the caller
// adds one outcome-specific member.
util::JsonValue state_document(std::string_view state, util::JsonValue owner) {
  util::JsonObject document;
  document.insert_or_assign("state", state);
  document.insert_or_assign("owner", std::move(owner));
  return document;
}

// Dereferences as_object() without a check, so it is only given the object that state_document
// returns.
util::JsonValue with_member(util::JsonValue document, std::string_view key, util::JsonValue value) {
  document.as_object()->insert_or_assign(key, std::move(value));
  return document;
}

util::JsonValue reference_of(util::ByteView receipt) {
  return receipt_reference_value(receipt_hex_and_sha256(receipt));
}

}  // namespace

util::JsonValue open_result(std::string_view handle, std::string_view binding_sha256, util::JsonValue owner) {
  util::JsonObject document;
  document.insert_or_assign("handle", handle);
  document.insert_or_assign("binding_sha256", binding_sha256);
  document.insert_or_assign("owner", std::move(owner));
  document.insert_or_assign("profile_sha256", profile::EXPECTED_PROFILE_SHA256);
  document.insert_or_assign("native_flavour", kNativeFlavour);
  add_unverified_plc(document);
  return document;
}

util::JsonValue receipt_result(util::ByteView receipt, util::JsonValue owner) {
  return with_member(state_document("receipt", std::move(owner)), "receipt", reference_of(receipt));
}

util::JsonValue rejected_result(util::JsonValue rejection, util::JsonValue owner) {
  return with_member(state_document("rejected_no_effect", std::move(owner)), "rejection", std::move(rejection));
}

util::JsonValue already_closed_result(const std::optional<util::Bytes>& cleanup_receipt, util::JsonValue owner) {
  // With no cleanup receipt the "cleanup_receipt" key is still written, holding a default
  // JsonValue.
  return with_member(state_document("already_closed_by_native", std::move(owner)), "cleanup_receipt",
                     cleanup_receipt ? reference_of(*cleanup_receipt) : util::JsonValue());
}

util::JsonValue unresolved_result(std::string_view error_code, util::JsonValue owner,
                                  std::optional<util::JsonValue> uncommitted_evidence) {
  util::JsonValue document = state_document("unresolved", std::move(owner));
  util::JsonObject& members = *document.as_object();
  members.insert_or_assign("error_code", printable_error_code(error_code));
  members.insert_or_assign("uncommitted_native_evidence",
                           uncommitted_evidence ? std::move(*uncommitted_evidence) : util::JsonValue());
  // Works on the object inside document, so both flags land in the returned value.
  add_unverified_plc(members);
  return document;
}

util::JsonValue journal_state_result(JournalStepState state, util::JsonValue owner) {
  static constexpr std::array<std::string_view, 3> kStateNames{"may_unknown", "intent_only", "absent"};
  // The names follow the enumerators' order: may_unknown 0, intent_only 1, absent 2. For a value
  // outside those three, at() throws std::out_of_range instead of reading past the array.
  return state_document(kStateNames.at(static_cast<std::size_t>(state)), std::move(owner));
}

util::JsonValue cleanup_result(util::JsonValue cleanup, util::JsonValue owner) {
  util::JsonObject document;
  document.insert_or_assign("cleanup", std::move(cleanup));
  document.insert_or_assign("owner", std::move(owner));
  return document;
}

util::JsonValue shutdown_result(std::optional<util::JsonValue> cleanup) {
  util::JsonObject document;
  document.insert_or_assign("shutdown", true);
  // Without a session the key is still present, holding a default JsonValue.
  document.insert_or_assign("cleanup", cleanup ? std::move(*cleanup) : util::JsonValue());
  return document;
}

}  // namespace kestrane::worker
