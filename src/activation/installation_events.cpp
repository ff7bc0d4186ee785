/*
 * Builds the receipts-log events by filling a JSON object member by member, where a later
 * insert_or_assign of a key replaces an earlier one. The begin, completion and interruption events
 * carry the preservation members; the directory and file events carry only their kind and target
 * data.
 */
#include "activation/installation_events.h"

#include <cstdint>

namespace kestrane::activation {
namespace {

// No run of this program sends anything to a PLC.
constexpr std::uint64_t kPlcRequests = 0;

util::JsonObject event_of(std::string_view kind) {
  util::JsonObject event;
  event.insert_or_assign("event", kind);
  return event;
}

// What the lines that close a run, and the first, say of the machine.
util::JsonObject preserving_event_of(std::string_view kind) {
  auto event = event_of(kind);
  event.insert_or_assign("native_state_preserved", true);
  // Stored as an unsigned 64-bit zero, so the member is the number 0.
  event.insert_or_assign("PLC_requests", kPlcRequests);
  return event;
}

}  // namespace

util::JsonValue activation_begin_event(const ActivationPlan& plan) {
  // Starts from the preserving event, so the begin line carries the event kind, both preservation
  // members, the schema and four identity members.
  auto event = preserving_event_of("activation_begin");
  event.insert_or_assign("schema", kInstallationEventSchema);
  event.insert_or_assign("execution_id", plan.execution_id);
  event.insert_or_assign("operator_sid", plan.operator_sid);
  event.insert_or_assign("release_sha256", plan.release_sha256);
  event.insert_or_assign("root_sha256", plan.root_sha256);
  return event;
}

util::JsonValue directory_created_event(const Target& target) {
  auto event = event_of("directory_created");
  event.insert_or_assign("target", target.to_value());
  return event;
}

util::JsonValue file_committed_event(const Target& target, std::string_view sha256) {
  auto event = event_of("file_committed_create_new");
  event.insert_or_assign("target", target.to_value());
  event.insert_or_assign("sha256", sha256);
  return event;
}

util::JsonValue prerequisites_installed_event() { return preserving_event_of("read_only_prerequisites_installed"); }

util::JsonValue interrupted_event(util::Code error) {
  auto event = preserving_event_of("interrupted_preserve_no_rollback");
  // The error member holds the code's text, not the code itself.
  event.insert_or_assign("error", error.text());
  return event;
}

}  // namespace kestrane::activation
