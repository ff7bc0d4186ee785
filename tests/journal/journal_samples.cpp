#include "journal_samples.h"

#include <utility>

#include "manifest_fixtures.h"
#include "util/hex.h"

namespace kestrane::journal::testing {

const profile::SessionBinding& sample_binding() {
  static const profile::SessionBinding binding = test_support::valid_write_manifest();
  return binding;
}

const std::string& sample_binding_sha256() {
  static const std::string digest = profile::binding_sha256(sample_binding());
  return digest;
}

BindingIdentity sample_identity() {
  return BindingIdentity{sample_binding_sha256(), sample_binding().operation_id, sample_binding().epoch};
}

JournalState fresh_state() { return JournalState(sample_identity()); }

StepRequest open_request(std::uint64_t sequence) {
  StepRequest request;
  request.binding_sha256 = sample_binding_sha256();
  request.operation_id = sample_binding().operation_id;
  request.epoch = sample_binding().epoch;
  request.sequence = sequence;
  request.io_id = "io-" + std::to_string(sequence);
  request.action = StepAction::open;
  return request;
}

StepRequest close_request(std::uint64_t sequence) {
  StepRequest request = open_request(sequence);
  request.action = StepAction::close;
  return request;
}

StepRequest read_request(std::uint64_t sequence) {
  StepRequest request = open_request(sequence);
  request.action = StepAction::exchange;
  request.frame_id = "frame-" + std::to_string(sequence);
  request.frame_kind = profile::FrameKind::read_D;
  request.full_frame = {0x50, 0x00, 0x00, 0xff, 0xff, 0x03, 0x00, 0x0c, 0x00};
  request.expected_rx_len = 15;
  return request;
}

StepRequest write_request(std::uint64_t sequence) {
  StepRequest request = read_request(sequence);
  request.frame_kind = profile::FrameKind::write_word_D;
  request.full_frame = {0x50, 0x00, 0x00, 0xff, 0xff, 0x03, 0x00, 0x0e, 0x00, 0x01, 0x00};
  request.expected_rx_len = 11;
  request.confirmation_id = sample_binding().write_confirmation->confirmation_id;
  return request;
}

util::Bytes bytes_of(const StepRequest& request) { return serialize_step_request_bytes(request); }

exchange::Observation clean_observation(const StepRequest& request) {
  exchange::Observation observation;
  switch (request.action) {
    case StepAction::open:
      observation.opened = true;
      break;
    case StepAction::exchange: {
      const std::uint64_t length = request.full_frame.size();
      const std::uint64_t expected = *request.expected_rx_len;
      observation.tx_len = length;
      observation.tx_accepted = length;
      observation.send_calls = {exchange::CallRecord{true, length, static_cast<std::int64_t>(length), {}, 10, 12}};
      observation.recv_calls = {exchange::CallRecord{true, expected, static_cast<std::int64_t>(expected), {}, 13, 20}};
      observation.rx_hex = std::string(2 * expected, 'd');
      observation.rx_complete = true;
      break;
    }
    case StepAction::close:
      observation.closed = true;
      observation.close = exchange::CloseFacts{true, 0, std::nullopt, true, 0, 412};
      break;
  }
  observation.outcome_known = true;
  return observation;
}

exchange::Observation unknown_observation(const StepRequest& request) {
  exchange::Observation observation = clean_observation(request);
  observation.outcome_known = false;
  observation.fault = "NATIVE_RECEIVE_TIMEOUT";
  if (request.action == StepAction::exchange) {
    observation.rx_complete = false;
    observation.rx_hex.clear();
    observation.recv_calls.front().returned = -1;
    observation.recv_calls.front().error_number = 10060;
  }
  return observation;
}

util::Bytes receipt_of(const StepRequest& request) {
  const std::string text = R"({"receipt_of":")" + request.io_id + R"("})";
  return util::Bytes(text.begin(), text.end());
}

Event intent_of(const StepRequest& request) {
  return Event{Event::Intent{request, util::encode_hex_lower(bytes_of(request))}};
}

Event may_of(const StepRequest& request) { return Event{Event::May{request.io_id, request_sha256(request)}}; }

Event observation_of(const StepRequest& request, exchange::Observation observation) {
  return Event{Event::Observation{request.io_id, std::move(observation)}};
}

Event clean_observation_of(const StepRequest& request) { return observation_of(request, clean_observation(request)); }

Event receipt_event_of(const StepRequest& request) {
  return Event{Event::Receipt{request.io_id, util::encode_hex_lower(receipt_of(request))}};
}

Event fence_of(std::string reason) { return Event{Event::Fence{std::move(reason)}}; }

Event policy_reject_of(std::string io_id, std::uint64_t sequence, std::string code, bool fenced) {
  return Event{Event::PolicyReject{std::move(io_id), sequence, std::string(64, 'a'), std::move(code), fenced}};
}

Event local_cleanup_of(bool closed, std::optional<std::int32_t> native_error) {
  return Event{Event::LocalCleanup{CleanupObservation{closed, native_error}}};
}

Event local_cleanup_receipt_of(std::string receipt_hex) {
  return Event{Event::LocalCleanupReceipt{std::move(receipt_hex)}};
}

std::vector<Event> complete_step(const StepRequest& request) {
  return {intent_of(request), may_of(request), clean_observation_of(request), receipt_event_of(request)};
}

std::vector<Event> joined(std::vector<std::vector<Event>> parts) {
  std::vector<Event> events;
  for (auto& part : parts) {
    for (auto& event : part) events.push_back(std::move(event));
  }
  return events;
}

}  // namespace kestrane::journal::testing
