/*
 * Checks an observation reported for a journal step in two stages: shape bounds first, then
 * agreement with the step's action and frame length. Each action has its own agreement rule, and
 * each rule accepts an unknown outcome with fewer demands than a known one. The first stage that
 * fails names the error.
 */
#include "journal/observation_validation.h"

#include "journal/codes.h"
#include "profile/frame_kind.h"
#include "profile/profile_table.h"
#include "util/hex.h"

namespace kestrane::journal {
namespace {

// Each response byte is two hex characters, so a response of N bytes may be reported in at most 2N
// characters.
constexpr std::size_t kMaxRxHexChars = 2 * profile::kMaxResponseBytes;

// An odd-length rx_hex fails before decoding. The decode must also succeed, so any non-hex
// character fails the bound check even when the length is even and within the limit.
bool within_bounds(const exchange::Observation& observation) {
  return observation.send_calls.size() <= profile::kExchangeCallCap &&
         observation.recv_calls.size() <= profile::kExchangeCallCap && observation.rx_hex.size() % 2 == 0 &&
         observation.rx_hex.size() <= kMaxRxHexChars && util::decode_hex_pairs(observation.rx_hex).has_value();
}

bool no_io(const exchange::Observation& observation) {
  return observation.send_calls.empty() && observation.recv_calls.empty() && observation.tx_len == 0;
}

// An open must show no send or receive calls, no transmitted bytes, no received bytes and no
// close. A known outcome must also report the connection opened; an unknown one may report either.
bool agrees_with_open(const exchange::Observation& observation) {
  if (observation.closed || !no_io(observation) || !observation.rx_hex.empty()) return false;
  return !observation.outcome_known || observation.opened;
}

// tx_len must equal the whole frame length even when less was accepted. For example, with a
// 12-byte frame, tx_len must be 12; tx_accepted 5 passes only with an unknown outcome, while a
// known outcome needs tx_accepted 12 and a complete response.
bool agrees_with_exchange(const exchange::Observation& observation, std::size_t full_frame_len) {
  if (observation.opened || observation.tx_len != full_frame_len) return false;
  // Without a count of accepted bytes, how much of the frame left is unknown.
  if (!observation.tx_accepted) return !observation.outcome_known;
  // An accepted count above the length offered is inconsistent and fails.
  if (*observation.tx_accepted > observation.tx_len) return false;
  return !observation.outcome_known || (*observation.tx_accepted == observation.tx_len && observation.rx_complete);
}

// Bytes that were waiting when the socket closed may be reported.
bool agrees_with_close(const exchange::Observation& observation) {
  // A close, like an open, allows no send or receive calls and no transmitted bytes, but unlike an
  // open it does not require rx_hex to be empty.
  if (observation.opened || !no_io(observation)) return false;
  return !observation.outcome_known || observation.closed;
}

bool agrees_with_action(const exchange::Observation& observation, std::size_t full_frame_len, StepAction action) {
  switch (action) {
    case StepAction::open:
      return agrees_with_open(observation);
    case StepAction::exchange:
      return agrees_with_exchange(observation, full_frame_len);
    case StepAction::close:
      return agrees_with_close(observation);
  }
  // Reached only for a value outside the three enumerators, which counts as a mismatch.
  return false;
}

}  // namespace

util::Result<void> validate_observation(const exchange::Observation& observation, std::size_t full_frame_len,
                                        StepAction action) {
  // Bounds are checked first, so an oversized or malformed observation reports the bound error
  // even if it also disagrees with the action.
  if (!within_bounds(observation)) return codes::OBSERVATION_BOUND_INVALID;
  if (!agrees_with_action(observation, full_frame_len, action)) return codes::OBSERVATION_ACTION_MISMATCH;
  return {};
}

}  // namespace kestrane::journal
