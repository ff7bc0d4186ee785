/*
 * Builds each receipts-log event as a JSON object from a list of members. It adds the "event" kind
 * and, for the begin, completion and interruption events, the two preservation members.
 */
#include "activation/installation_event.h"

#include <string>
#include <utility>
#include <vector>

namespace kestrane::activation {
namespace {

using Members = std::vector<util::JsonObject::Member>;

// Every kind carries the two members that say what the run left alone.
util::JsonValue event_of(std::string_view kind, Members members, bool states_preservation) {
  // The kind is appended after the caller's members.
  members.emplace_back("event", kind);
  if (states_preservation) {
    // Only events built with the flag true carry these; the directory and file events do not.
    members.emplace_back("PLC_requests", 0);
    members.emplace_back("native_state_preserved", true);
  }
  // Keys are distinct by construction, so the object is always made.
  return *util::JsonObject::from_members(std::move(members), util::RepeatedKeys::refuse);
}

}  // namespace

util::JsonValue activation_begin_event(const ActivationPlan& plan) {
  // Five members plus the event kind and the two preservation members gives eight.
  return event_of(kActivationBeginEvent,
                  {{"execution_id", plan.execution_id},
                   {"operator_sid", plan.operator_sid},
                   {"release_sha256", plan.release_sha256},
                   {"root_sha256", plan.root_sha256},
                   {"schema", kInstallationEventSchema}},
                  true);
}

util::JsonValue directory_created_event(const Target& target) {
  // A Target with text gives a one-member object, such as {"Binary": digest}.
  return event_of(kDirectoryCreatedEvent, {{"target", target.to_value()}}, false);
}

util::JsonValue file_committed_event(const Target& target, std::string_view sha256) {
  return event_of(kFileCommittedEvent, {{"sha256", sha256}, {"target", target.to_value()}}, false);
}

util::JsonValue prerequisites_installed_event() { return event_of(kPrerequisitesInstalledEvent, {}, true); }

util::JsonValue interrupted_event(std::string_view error) {
  return event_of(kInterruptedEvent, {{"error", error}}, true);
}

}  // namespace kestrane::activation
