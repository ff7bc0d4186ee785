/*
 * Builds the JSON records of a session's local socket closes and the results a session reports
 * about them. Both record kinds start from one shared base whose control and sequence flags are
 * fixed to false whatever the close facts say. The cleanup record adds three members to that base.
 * The caller serializes a record and passes those bytes back to a result builder, which stores
 * them as lowercase hex beside their SHA-256 digest, so both describe exactly the bytes the caller
 * gives. Only the result of a socket-closing cleanup reports whether its journal appends
 * committed.
 */
#include "owner/cleanup_records.h"

#include <string>
#include <utility>

#include "util/hex.h"

namespace kestrane::owner {
namespace {

// The members both records share; neither claims anything of the PLC itself.
util::JsonObject close_record_base(std::string_view schema, std::string_view binding_sha256,
                                   const exchange::CloseFacts& facts, std::string_view reason) {
  util::JsonObject record;
  record.insert_or_assign("binding_sha256", util::JsonValue(binding_sha256));
  record.insert_or_assign("control_eligible", util::JsonValue(false));
  // The close facts go in as their own JSON form, nested whole under this one key.
  record.insert_or_assign("native_close", facts.to_value());
  record.insert_or_assign("physical_plc_verified", util::JsonValue(false));
  record.insert_or_assign("reason", util::JsonValue(reason));
  record.insert_or_assign("schema", util::JsonValue(schema));
  record.insert_or_assign("server_sequence_consumed", util::JsonValue(false));
  return record;
}

// The record, and its bytes as the journal's cleanup receipt holds them.
util::JsonObject record_result_base(const util::JsonValue& record, util::ByteView record_bytes) {
  util::JsonObject result;
  // "facts" holds the whole record, not only the CloseFacts, which sit inside it as
  // "native_close".
  result.insert_or_assign("facts", record);
  // The hex and the digest are both computed from record_bytes as passed, not from `record`, so
  // they match it only when the caller passes its serialization.
  result.insert_or_assign("original_cleanup_hex", util::JsonValue(util::encode_hex_lower(record_bytes)));
  result.insert_or_assign("original_cleanup_sha256", util::JsonValue(util::sha256_hex(record_bytes)));
  return result;
}

}  // namespace

util::JsonValue local_cleanup_record(std::string_view binding_sha256, const exchange::CloseFacts& facts,
                                     std::string_view reason, const std::optional<util::JsonValue>& uncommitted) {
  util::JsonObject record = close_record_base(kLocalCleanupSchema, binding_sha256, facts, reason);
  record.insert_or_assign("had_socket", util::JsonValue(true));
  // Fixed at 1; no counter is read.
  record.insert_or_assign("local_cleanup_sequence", util::JsonValue(1U));
  // A missing piece of evidence is written as JSON null, so the key is present in every cleanup
  // record.
  record.insert_or_assign("uncommitted_step_evidence", uncommitted ? *uncommitted : util::JsonValue(nullptr));
  return util::JsonValue(std::move(record));
}

util::JsonValue local_close_record(std::string_view binding_sha256, const exchange::CloseFacts& facts,
                                   std::string_view reason) {
  // Only the base members: no had_socket, sequence or evidence keys.
  return util::JsonValue(close_record_base(kLocalCloseSchema, binding_sha256, facts, reason));
}

util::JsonValue closed_cleanup_result(const util::JsonValue& record, util::ByteView record_bytes,
                                      const util::Result<void>& facts_append,
                                      const util::Result<void>& receipt_append) {
  util::JsonObject result = record_result_base(record, record_bytes);
  util::JsonValue commit_error(nullptr);
  // The facts append's error takes precedence: if both appends fail, only the facts code is
  // reported; if both succeed, the value stays null.
  if (!facts_append) {
    commit_error = util::JsonValue(facts_append.error().code.text());
  } else if (!receipt_append) {
    commit_error = util::JsonValue(receipt_append.error().code.text());
  }
  result.insert_or_assign("commit_error", std::move(commit_error));
  // Each append is reported on its own, so a failed facts append with a committed receipt reads
  // false, then true.
  result.insert_or_assign("facts_committed", util::JsonValue(facts_append.ok()));
  result.insert_or_assign("receipt_committed", util::JsonValue(receipt_append.ok()));
  return util::JsonValue(std::move(result));
}

// No record and no bytes exist here; the two false flags are constants, not checked against the
// journal.
util::JsonValue no_socket_cleanup_result(bool fence_preserved, std::uint64_t quarantined_resource_count) {
  util::JsonObject result;
  result.insert_or_assign("fence_preserved", util::JsonValue(fence_preserved));
  result.insert_or_assign("journal_mutated", util::JsonValue(false));
  result.insert_or_assign("native_close_attempted", util::JsonValue(false));
  result.insert_or_assign("no_socket_owned_in_this_process", util::JsonValue(true));
  result.insert_or_assign("quarantined_resource_count", util::JsonValue(quarantined_resource_count));
  return util::JsonValue(std::move(result));
}

util::JsonValue local_close_result(const util::JsonValue& record, util::ByteView record_bytes) {
  // Unlike a closed cleanup's result, this one carries no commit status, so append failures do not
  // show in it.
  return util::JsonValue(record_result_base(record, record_bytes));
}

}  // namespace kestrane::owner
