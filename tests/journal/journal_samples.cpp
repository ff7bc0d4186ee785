/*
 * Builds the one sample binding the journal tests share, and derives from it the steps and events
 * they feed in. Function-local statics hold the binding and its digest. The request makers stamp
 * that binding and a sequence into each step. The event makers wrap a step's io_id, digest or
 * lower-case hex bytes in the matching Event alternative. complete_step and joined string these
 * events into the histories that rule tables start from.
 */
#include "journal_samples.h"

#include <utility>

#include "support/machines/journal_steps.h"
#include "support/signers/manifest_fixtures.h"
#include "util/hex.h"

namespace kestrane::journal::testing {

const profile::SessionBinding& sample_binding() {
  // Built on the first call only; every later caller gets the same object.
  static const profile::SessionBinding binding = test_support::valid_write_manifest();
  return binding;
}

const std::string& sample_binding_sha256() {
  // Computed once from sample_binding, so it always matches the stored binding unless a test edits
  // a copy.
  static const std::string digest = profile::binding_sha256(sample_binding());
  return digest;
}

BindingIdentity sample_identity() {
  return BindingIdentity{sample_binding_sha256(), sample_binding().operation_id, sample_binding().epoch};
}

JournalState fresh_state() { return JournalState(sample_identity()); }

StepRequest open_request(std::uint64_t sequence) { return test_support::open_step(sample_binding(), sequence); }
StepRequest close_request(std::uint64_t sequence) { return test_support::close_step(sample_binding(), sequence); }
StepRequest read_request(std::uint64_t sequence) { return test_support::read_step(sample_binding(), sequence); }
StepRequest write_request(std::uint64_t sequence) { return test_support::write_step(sample_binding(), sequence); }

util::Bytes bytes_of(const StepRequest& request) { return serialize_step_request_bytes(request); }

Event intent_of(const StepRequest& request) {
  // Carries the request and its serialized bytes as lower-case hex; the state rules compare those
  // bytes against the request.
  return Event{Event::Intent{request, util::encode_hex_lower(bytes_of(request))}};
}

Event may_of(const StepRequest& request) { return Event{Event::May{request.io_id, request_sha256(request)}}; }

Event observation_of(const StepRequest& request, exchange::Observation observation) {
  return Event{Event::Observation{request.io_id, std::move(observation)}};
}

Event clean_observation_of(const StepRequest& request) { return observation_of(request, clean_observation(request)); }

Event receipt_event_of(const StepRequest& request) {
  // The receipt goes in as the lower-case hex of receipt_of's bytes.
  return Event{Event::Receipt{request.io_id, util::encode_hex_lower(receipt_of(request))}};
}

Event fence_of(std::string reason) { return Event{Event::Fence{std::move(reason)}}; }

Event policy_reject_of(std::string io_id, std::uint64_t sequence, std::string code, bool fenced) {
  // A fixed 64-character lower-case digest, valid in form; the rule table shows the same string in
  // upper case refused.
  return Event{Event::PolicyReject{std::move(io_id), sequence, std::string(64, 'a'), std::move(code), fenced}};
}

Event local_cleanup_of(bool closed, std::optional<std::int32_t> native_error) {
  return Event{Event::LocalCleanup{CleanupObservation{closed, native_error}}};
}

Event local_cleanup_receipt_of(std::string receipt_hex) {
  return Event{Event::LocalCleanupReceipt{std::move(receipt_hex)}};
}

std::vector<Event> complete_step(const StepRequest& request) {
  // Events must come in this order; the state rules refuse a may, observation or receipt that
  // arrives early.
  return {intent_of(request), may_of(request), clean_observation_of(request), receipt_event_of(request)};
}

// The parts are taken by value, so moving events out empties only this copy.
std::vector<Event> joined(std::vector<std::vector<Event>> parts) {
  std::vector<Event> events;
  for (auto& part : parts) {
    for (auto& event : part) events.push_back(std::move(event));
  }
  return events;
}

}  // namespace kestrane::journal::testing
