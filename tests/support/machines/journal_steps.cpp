/*
 * Builds step requests bound to one session binding, with the observations and receipts tests pair
 * with them, and drives one step through a real journal. Every request carries the binding's
 * digest, operation id and epoch and takes its io id from its sequence, so record_may,
 * record_observation, commit_receipt and receipt_of all name the same step. write_step starts from
 * read_step, and unknown_observation starts from clean_observation, so each differs only in the
 * fields it overwrites.
 */
#include "support/machines/journal_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/result_code.h"

namespace kestrane::test_support {

using journal::StepAction;
using journal::StepRequest;

// Fills only the fields every action needs; for sequence 3 the io id is "io-3", which the later
// journal calls use to find the step.
StepRequest bare_step(const profile::SessionBinding& binding, std::uint64_t sequence, StepAction action) {
  StepRequest request;
  request.binding_sha256 = profile::binding_sha256(binding);
  request.operation_id = binding.operation_id;
  request.epoch = binding.epoch;
  request.sequence = sequence;
  request.io_id = "io-" + std::to_string(sequence);
  request.action = action;
  return request;
}

StepRequest open_step(const profile::SessionBinding& binding, std::uint64_t sequence) {
  return bare_step(binding, sequence, StepAction::open);
}

StepRequest close_step(const profile::SessionBinding& binding, std::uint64_t sequence) {
  return bare_step(binding, sequence, StepAction::close);
}

StepRequest read_step(const profile::SessionBinding& binding, std::uint64_t sequence) {
  // The frame id follows the io id's pattern, so sequence 4 gives "frame-4".
  StepRequest request = bare_step(binding, sequence, StepAction::exchange);
  request.frame_id = "frame-" + std::to_string(sequence);
  request.frame_kind = profile::FrameKind::read_D;
  request.full_frame = {0x50, 0x00, 0x00, 0xff, 0xff, 0x03, 0x00, 0x0c, 0x00};
  // expected_rx_len must be set on every exchange step, since clean_observation dereferences it.
  request.expected_rx_len = 15;
  return request;
}

StepRequest write_step(const profile::SessionBinding& binding, std::uint64_t sequence) {
  // Starting from a read keeps the io id and frame id forms; only the frame kind, frame bytes and
  // expected length are replaced.
  StepRequest request = read_step(binding, sequence);
  request.frame_kind = profile::FrameKind::write_word_D;
  request.full_frame = {0x50, 0x00, 0x00, 0xff, 0xff, 0x03, 0x00, 0x0e, 0x00, 0x01, 0x00};
  request.expected_rx_len = 11;
  // Only a binding that carries a write confirmation passes its id on; otherwise the request has
  // none.
  if (binding.write_confirmation) request.confirmation_id = binding.write_confirmation->confirmation_id;
  return request;
}

exchange::Observation clean_observation(const StepRequest& request) {
  exchange::Observation observation;
  switch (request.action) {
    case StepAction::open:
      observation.opened = true;
      break;
    case StepAction::exchange: {
      // The whole frame counts as sent and accepted, and the receive returns exactly the expected
      // length; rx_hex holds two hex digits per expected byte, so 15 expected bytes give 30 'd'
      // characters.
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
  // Set after the switch so every action, whatever its kind, ends with a known outcome.
  observation.outcome_known = true;
  return observation;
}

exchange::Observation unknown_observation(const StepRequest& request) {
  // For open and close only outcome_known and fault change; for an exchange the receive is also
  // made to fail and its bytes are dropped, while the send record stays clean.
  exchange::Observation observation = clean_observation(request);
  observation.outcome_known = false;
  observation.fault = "NATIVE_RECEIVE_TIMEOUT";
  if (request.action == StepAction::exchange) {
    observation.rx_complete = false;
    observation.rx_hex.clear();
    // recv_calls holds the one record clean_observation placed for an exchange, so front() names
    // it.
    observation.recv_calls.front().returned = -1;
    observation.recv_calls.front().error_number = 10060;
  }
  return observation;
}

util::Bytes receipt_of(const StepRequest& request) {
  // A small JSON object naming the step, e.g. {"receipt_of":"io-2"} for sequence 2.
  const std::string text = R"({"receipt_of":")" + request.io_id + R"("})";
  return util::Bytes(text.begin(), text.end());
}

void run_step(journal::Journal& journal, const StepRequest& request, const exchange::Observation& observation,
              StepPoint last) {
  // The request is serialized and parsed back, so the journal admits the parsed form rather than
  // the request object.
  const auto admitted = journal.admit_step(*journal::ParsedStep::read(journal::serialize_step_request_bytes(request)));
  ASSERT_TRUE(admitted) << code_of(admitted);
  // A refusal returned as a value also fails here: only the Admitted alternative lets the step go
  // on.
  ASSERT_TRUE(std::holds_alternative<journal::AdmitOutcome::Admitted>(admitted->value));
  // ASSERT_* returns only from this function, so a caller keeps running after a failed step unless
  // it checks for a fatal failure.
  if (last == StepPoint::intent) return;
  const auto may = journal.record_may(request.io_id);
  ASSERT_TRUE(may) << code_of(may);
  if (last == StepPoint::may) return;
  const auto observed = journal.record_observation(request.io_id, observation);
  ASSERT_TRUE(observed) << code_of(observed);
  if (last == StepPoint::observation) return;
  // A fence is recorded only for an observation that does not end clean, with its fault as reason
  // or a fixed code when none is set.
  if (!observation.ends_clean()) {
    const auto fenced = journal.fence(observation.fault.value_or("NATIVE_STEP_UNRESOLVED"));
    ASSERT_TRUE(fenced) << code_of(fenced);
  }
  if (last == StepPoint::fence) return;
  const auto record = journal.commit_receipt(request.io_id, receipt_of(request));
  ASSERT_TRUE(record) << code_of(record);
  // The committed record must carry back the very observation that was recorded.
  EXPECT_EQ(record->observation, observation);
}

}  // namespace kestrane::test_support
