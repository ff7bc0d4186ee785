// Closing the session's PLC socket locally, and the durable account of every
// close that was not a close step. A session is cleaned up at most once.

#include <utility>

#include "journal/events.h"
#include "owner/cleanup_records.h"
#include "owner/codes.h"
#include "owner/owner_session.h"
#include "util/hex.h"
#include "util/json_writer.h"

namespace kestrane::owner {
namespace {

// The journal event keeps only the release flag and the native error; the rest of the facts
// survive only in the record bytes.
journal::Event cleanup_event(const exchange::CloseFacts& facts) {
  return journal::Event{
      journal::Event::LocalCleanup{journal::CleanupObservation{facts.released_confirmed, facts.native_error}}};
}

journal::Event cleanup_receipt_event(util::ByteView record_bytes) {
  // The same lowercase hex encoding the result's "original_cleanup_hex" uses, so the two agree for
  // the same bytes.
  return journal::Event{journal::Event::LocalCleanupReceipt{util::encode_hex_lower(record_bytes)}};
}

}  // namespace

util::JsonValue OwnerSession::cleanup_local(std::string_view reason) {
  // Repeat calls return the first result unchanged, even when they give a different reason.
  if (cached_cleanup_) return *cached_cleanup_;
  if (!owns_socket()) return cleanup_without_socket();
  return cleanup_closing_socket(reason);
}

util::JsonValue OwnerSession::cleanup_without_socket() {
  // Marks the socket closed even if none was ever opened; the journal is not touched on this path.
  socket_closed_ = true;
  cached_cleanup_ = no_socket_cleanup_result(journal_.state().fenced(), quarantined_resource_ids_.size());
  return *cached_cleanup_;
}

util::JsonValue OwnerSession::cleanup_closing_socket(std::string_view reason) {
  // Dereferenced without a check because cleanup_local reaches here only while owns_socket()
  // holds, and close_owned_socket returns facts whenever a socket is owned.
  const exchange::CloseFacts facts = *close_owned_socket();
  (void)journal_.fence(codes::LOCAL_CLEANUP_NOT_SERVER_CLOSE.text());
  const util::JsonValue record = local_cleanup_record(binding_sha256(), facts, reason, uncommitted_evidence());
  util::Bytes bytes = util::serialize_json_value_bytes(record);
  // The receipt is appended whatever became of the facts.
  const util::Result<void> facts_append = journal_.append_event(cleanup_event(facts));
  const util::Result<void> receipt_append = journal_.append_event(cleanup_receipt_event(bytes));
  cached_cleanup_ = closed_cleanup_result(record, bytes, facts_append, receipt_append);
  // The bytes are moved only after closed_cleanup_result has read them.
  cleanup_record_bytes_ = std::move(bytes);
  return *cached_cleanup_;
}

// Unlike cleanup_local there is no cache check, and both append results are discarded; any earlier
// cached cleanup is replaced.
void OwnerSession::record_local_close(const exchange::CloseFacts& facts, std::string_view reason) {
  const util::JsonValue record = local_close_record(binding_sha256(), facts, reason);
  util::Bytes bytes = util::serialize_json_value_bytes(record);
  (void)journal_.append_event(cleanup_event(facts));
  (void)journal_.append_event(cleanup_receipt_event(bytes));
  cached_cleanup_ = local_close_result(record, bytes);
  cleanup_record_bytes_ = std::move(bytes);
}

}  // namespace kestrane::owner
