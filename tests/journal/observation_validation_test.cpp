/*
 * Table test for validate_observation. Each case checks an Observation against a frame length and
 * step action, expecting either acceptance or a specific code, and never an OS error. The builders
 * opened, exchanged and closed yield clean observations for the three actions. with copies one and
 * applies a single change, so each case differs from a clean baseline in one respect. Bound checks
 * are listed first, then agreement with the action: open, exchange, close.
 */
#include "journal/observation_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kestrane::journal {
namespace {

using exchange::CallRecord;
using exchange::CloseFacts;
using exchange::Observation;

// One call record copied into every call list; no case varies its contents.
const CallRecord kCall{true, 4, 4, std::nullopt, 10, 20};

Observation opened() {
  Observation observation;
  observation.opened = true;
  observation.outcome_known = true;
  return observation;
}

// A clean exchange of a 4-byte frame.
Observation exchanged() {
  // tx_len and tx_accepted both equal the frame length of 4 and the response is complete, which is
  // what lets outcome_known be true.
  Observation observation;
  observation.tx_len = 4;
  observation.tx_accepted = 4;
  observation.send_calls = {kCall};
  observation.recv_calls = {kCall};
  observation.rx_hex = "d7010100";
  observation.rx_complete = true;
  observation.outcome_known = true;
  return observation;
}

Observation closed() {
  Observation observation;
  observation.closed = true;
  observation.outcome_known = true;
  observation.close = CloseFacts{true, 0, std::nullopt, true, 0, 412};
  return observation;
}

// Takes the observation by value, so changing it leaves the builder's result untouched.
Observation with(Observation observation, const std::function<void(Observation&)>& change) {
  change(observation);
  return observation;
}

TEST(ValidateObservation, BoundsFirstThenAgreementWithTheStep) {
  struct Case {
    const char* name;
    Observation observation;
    std::size_t frame_len;
    StepAction action;
    const char* code;  // nullptr: accepted
  };
  const auto open = StepAction::open;
  const auto exchange = StepAction::exchange;
  const auto close = StepAction::close;
  // Bounds: 64 calls per list pass and 65 fail. rx_hex of 262 characters passes and 264 fails. Hex
  // must have even length and be lower case.
  const Case cases[] = {
      {"an open that connected", opened(), 0, open, nullptr},
      {"a clean exchange", exchanged(), 4, exchange, nullptr},
      {"a clean close", closed(), 0, close, nullptr},
      // Bounds.
      {"64 calls of each kind",
       with(exchanged(),
            [](Observation& o) {
              // Both lists at 64 together still pass, so the limit applies to each list
              // separately.
              o.send_calls.assign(64, kCall);
              o.recv_calls.assign(64, kCall);
            }),
       4, exchange, nullptr},
      {"65 send calls on an open", with(opened(), [](Observation& o) { o.send_calls.assign(65, kCall); }), 0, open,
       "OBSERVATION_BOUND_INVALID"},
      {"65 receive calls", with(exchanged(), [](Observation& o) { o.recv_calls.assign(65, kCall); }), 4, exchange,
       "OBSERVATION_BOUND_INVALID"},
      {"262 hex characters", with(exchanged(), [](Observation& o) { o.rx_hex.assign(262, 'f'); }), 4, exchange,
       nullptr},
      {"264 hex characters", with(exchanged(), [](Observation& o) { o.rx_hex.assign(264, 'f'); }), 4, exchange,
       "OBSERVATION_BOUND_INVALID"},
      {"odd hex length", with(exchanged(), [](Observation& o) { o.rx_hex += "0"; }), 4, exchange,
       "OBSERVATION_BOUND_INVALID"},
      {"an upper-case hex digit", with(exchanged(), [](Observation& o) { o.rx_hex[0] = 'D'; }), 4, exchange,
       "OBSERVATION_BOUND_INVALID"},
      {"a character outside hex", with(closed(), [](Observation& o) { o.rx_hex = "0g"; }), 0, close,
       "OBSERVATION_BOUND_INVALID"},
      // Open.
      {"an open whose connect failed",
       with(opened(),
            [](Observation& o) {
              // An open whose outcome is unknown and names a fault may be unconnected. With the
              // outcome known, it must be opened and carry no send bytes, receive calls, received
              // bytes or close.
              o.opened = false;
              o.outcome_known = false;
              o.fault = "NATIVE_CONNECT_FAILED";
              o.native_error = 10061;
            }),
       0, open, nullptr},
      {"an open known without a connection", with(opened(), [](Observation& o) { o.opened = false; }), 0, open,
       "OBSERVATION_ACTION_MISMATCH"},
      {"an open with a byte to send", with(opened(), [](Observation& o) { o.tx_len = 1; }), 0, open,
       "OBSERVATION_ACTION_MISMATCH"},
      {"an open with a receive call", with(opened(), [](Observation& o) { o.recv_calls = {kCall}; }), 0, open,
       "OBSERVATION_ACTION_MISMATCH"},
      {"an open with received bytes", with(opened(), [](Observation& o) { o.rx_hex = "00"; }), 0, open,
       "OBSERVATION_ACTION_MISMATCH"},
      {"an open that closed", with(opened(), [](Observation& o) { o.closed = true; }), 0, open,
       "OBSERVATION_ACTION_MISMATCH"},
      // Exchange.
      {"a send failed after it was issued",
       with(exchanged(),
            [](Observation& o) {
              // An exchange with unknown outcome, a fault and no accepted count passes. A known
              // outcome needs the whole frame accepted and a complete response.
              o.tx_accepted.reset();
              o.outcome_known = false;
              o.recv_calls.clear();
              o.rx_hex.clear();
              o.rx_complete = false;
              o.fault = "NATIVE_SEND_FAILED";
            }),
       4, exchange, nullptr},
      {"no accepted count but known", with(exchanged(), [](Observation& o) { o.tx_accepted.reset(); }), 4, exchange,
       "OBSERVATION_ACTION_MISMATCH"},
      {"more accepted than the frame",
       with(exchanged(),
            [](Observation& o) {
              // tx_len matches the 9-byte frame, but 10 accepted exceeds it, which fails even with
              // the outcome unknown.
              o.tx_len = 9;
              o.tx_accepted = 10;
              o.outcome_known = false;
            }),
       9, exchange, "OBSERVATION_ACTION_MISMATCH"},
      {"a length other than the frame's, nothing sent",
       with(exchanged(),
            [](Observation& o) {
              // tx_len 4 against a 5-byte frame fails even though nothing was sent.
              o.tx_accepted = 0;
              o.outcome_known = false;
            }),
       5, exchange, "OBSERVATION_ACTION_MISMATCH"},
      {"known with part of the frame accepted", with(exchanged(), [](Observation& o) { o.tx_accepted = 3; }), 4,
       exchange, "OBSERVATION_ACTION_MISMATCH"},
      {"known without a complete response", with(exchanged(), [](Observation& o) { o.rx_complete = false; }), 4,
       exchange, "OBSERVATION_ACTION_MISMATCH"},
      {"an exchange that opened", with(exchanged(), [](Observation& o) { o.opened = true; }), 4, exchange,
       "OBSERVATION_ACTION_MISMATCH"},
      {"an exchange that says it closed", with(exchanged(), [](Observation& o) { o.closed = true; }), 4, exchange,
       nullptr},
      // Close.
      {"a close known but not released", with(closed(), [](Observation& o) { o.closed = false; }), 0, close,
       "OBSERVATION_ACTION_MISMATCH"},
      {"a close neither known nor released",
       with(closed(),
            [](Observation& o) {
              // A close with unknown outcome and a fault may be unreleased. Received bytes are
              // allowed on a close, but send calls, bytes to send, or an open are not.
              o.closed = false;
              o.outcome_known = false;
              o.fault = "NATIVE_CLOSE_UNCONFIRMED";
            }),
       0, close, nullptr},
      {"a close with bytes that were waiting", with(closed(), [](Observation& o) { o.rx_hex = "d701"; }), 0, close,
       nullptr},
      {"a close with a send call", with(closed(), [](Observation& o) { o.send_calls = {kCall}; }), 0, close,
       "OBSERVATION_ACTION_MISMATCH"},
      {"a close with a byte to send", with(closed(), [](Observation& o) { o.tx_len = 1; }), 0, close,
       "OBSERVATION_ACTION_MISMATCH"},
      {"a close that opened", with(closed(), [](Observation& o) { o.opened = true; }), 0, close,
       "OBSERVATION_ACTION_MISMATCH"},
  };
  // Accepted cases print the error if refused. Refused ones must match the code and carry no OS
  // error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto valid = validate_observation(c.observation, c.frame_len, c.action);
    if (c.code == nullptr) {
      EXPECT_TRUE(valid) << valid.error();
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().code, c.code);
      EXPECT_FALSE(valid.error().os_error);
    }
  }
}

}  // namespace
}  // namespace kestrane::journal
