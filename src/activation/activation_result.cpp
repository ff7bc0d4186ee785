/*
 * Builds the one-line canonical JSON documents that report a run's outcome and writes them to
 * standard output. Every document starts with the schema, the status and a PLC request count of
 * zero. Each result alternative adds its own flags, while a refusal adds the error code's text and
 * a false rollback flag. The printers return the given exit code, or kExitRefused when the write
 * fails.
 */
#include "activation/activation_result.h"

#include <cstdint>

#include "platform/standard_output.h"
#include "util/canonical_json.h"
#include "util/json_value.h"

namespace kestrane::activation {
namespace {

// Reported as the volume_metadata_flush text in the ready-for-review document.
constexpr std::string_view kVolumeMetadataFlush =
    "required fixed KnownFolder volume after each create/commit; no lock/dismount";
// No run of this program sends anything to a PLC.
constexpr std::uint64_t kPlcRequests = 0;

util::JsonObject base_document(std::string_view status) {
  util::JsonObject document;
  document.insert_or_assign("schema", kActivationResultSchema);
  document.insert_or_assign("status", status);
  document.insert_or_assign("PLC_requests", kPlcRequests);
  return document;
}

util::JsonObject document_of(const ExistingVerifiedNoChange& /*result*/) {
  auto document = base_document("EXISTING_VERIFIED_NO_CHANGE");
  document.insert_or_assign("activation_executed", false);
  document.insert_or_assign("native_state_preserved", true);
  return document;
}

util::JsonObject document_of(const ReadyForReviewNoChange& /*result*/) {
  auto document = base_document("READY_FOR_REVIEW_NO_CHANGE");
  document.insert_or_assign("activation_executed", false);
  document.insert_or_assign("volume_metadata_flush", kVolumeMetadataFlush);
  document.insert_or_assign("write_allowlist_empty", true);
  return document;
}

util::JsonObject document_of(const ReadonlyPrerequisitesInstalled& result) {
  auto document = base_document("READONLY_PREREQUISITES_INSTALLED");
  document.insert_or_assign("activation_executed", true);
  document.insert_or_assign("native_state_preserved", true);
  document.insert_or_assign("write_allowlist_empty", true);
  document.insert_or_assign("physical_plc_verified", false);
  document.insert_or_assign("execution_id", result.execution_id);
  return document;
}

// Keys, texts and flags only: the canonical writer cannot refuse them.
util::Bytes document_bytes(util::JsonObject document) {
  // If serialization ever refused, the output would be a bare newline rather than nothing.
  auto bytes = util::serialize_canonical_json(util::JsonValue(std::move(document)));
  util::Bytes line = bytes ? std::move(*bytes) : util::Bytes();
  line.push_back('\n');
  return line;
}

int print_document(const util::Bytes& document, int exit_code) {
  // A failed write turns any outcome into kExitRefused, so a result exit code is only returned
  // after the document was written.
  if (!platform::write_standard_output(document)) return kExitRefused;
  return exit_code;
}

}  // namespace

util::Bytes activation_result_document(const ActivationResult& result) {
  // std::visit picks the document_of overload that matches the alternative the result holds.
  return document_bytes(std::visit([](const auto& status) { return document_of(status); }, result));
}

util::Bytes activation_refusal_document(util::Code error) {
  // A refusal records the code's text and states that no automatic rollback is made.
  auto document = base_document("REFUSED_OR_INTERRUPTED_PRESERVE");
  document.insert_or_assign("error", error.text());
  document.insert_or_assign("automatic_rollback", false);
  return document_bytes(std::move(document));
}

int print_activation_result(const ActivationResult& result) {
  return print_document(activation_result_document(result), kExitResult);
}

int print_activation_refusal(util::Code error) {
  return print_document(activation_refusal_document(error), kExitRefused);
}

}  // namespace kestrane::activation
