// The native actions of the open and close steps: what connecting to and
// closing the PLC connection did, as the step's observation. PLC failures are
// data here; only the journal and the gate fail a step.

#include "owner/native_step.h"

#include <utility>
#include <variant>

#include "exchange/plc_socket.h"
#include "owner/codes.h"
#include "owner/owner_session.h"
#include "platform/clock.h"

namespace kestrane::owner {

// The reserve comes from the binding's close_reserve_ms, not from the window's own reserve field.
// Example: start 0, deadline 1000 ms and a reserve of 25 give CallWindow{0, 1000 ms, 25 ms}.
exchange::CallWindow call_window(const DeadlineWindow& window, const profile::SessionBinding& binding) {
  return exchange::CallWindow{window.start, window.deadline,
                              std::chrono::milliseconds(static_cast<std::int64_t>(binding.close_reserve_ms))};
}

exchange::Observation OwnerSession::open_connection() {
  exchange::Observation observation;
  const std::chrono::nanoseconds now = platform::monotonic_now();
  // A clock reading before the window's start yields a zero timeout instead of a timeout computed
  // from the window; deadline_window_ must be set on this path.
  const auto timeout = now < deadline_window_->start
                           ? std::chrono::nanoseconds::zero()
                           : exchange::call_timeout(now, call_window(*deadline_window_, binding()));
  // A validated binding's address always reads.
  exchange::ConnectOutcome outcome =
      exchange::connect_plc(*binding().endpoint_ipv4(), binding().endpoint.port, timeout);
  if (auto* connected = std::get_if<exchange::Connected>(&outcome)) {
    // The socket stays with the session, so a later close step or cleanup finds it.
    hold_connected_socket(std::move(connected->socket));
    observation.opened = true;
    observation.outcome_known = true;
  } else if (const auto* refused = std::get_if<exchange::ConnectRefused>(&outcome)) {
    // A refusal records only its code; the observation gets no native error.
    observation.fault = std::string(refused->code.text());
  } else if (const auto* failed = std::get_if<exchange::ConnectFailed>(&outcome)) {
    observation.native_error = failed->native_error;
    observation.fault = std::string(codes::NATIVE_CONNECT_FAILED.text());
  } else {
    const auto& rejected = std::get<exchange::RejectedAfterConnect>(outcome);
    observation.close = rejected.close;
    observation.native_error = rejected.native_error;
    observation.fault = std::string(rejected.code.text());
    // An unconfirmed release after a rejected connection is quarantined the same way
    // close_owned_socket quarantines one.
    if (!rejected.close.released_confirmed) quarantined_resource_ids_.push_back(rejected.close.resource_identifier);
  }
  return observation;
}

exchange::Observation OwnerSession::close_connection() {
  exchange::Observation observation;
  const std::optional<exchange::CloseFacts> facts = close_owned_socket();
  if (!facts) {
    // The gate lets a close through only while the socket is held.
    observation.fault = std::string(codes::NATIVE_CLOSE_UNCONFIRMED.text());
    return observation;
  }
  // Both flags follow the release, so an unconfirmed release leaves the outcome unknown.
  observation.closed = facts->released_confirmed;
  observation.outcome_known = facts->released_confirmed;
  observation.native_error = facts->native_error;
  observation.close = facts;
  // At most one fault is kept, in this order: unconfirmed release, then unread bytes, then
  // lateness. Example: a confirmed release with 3 unread bytes after the deadline gives
  // RX_TRAILING_BYTES_AT_CLOSE.
  if (!facts->released_confirmed) {
    observation.fault = std::string(codes::NATIVE_CLOSE_UNCONFIRMED.text());
  } else if (facts->unread_rx_bytes.value_or(0) > 0) {
    observation.fault = std::string(codes::RX_TRAILING_BYTES_AT_CLOSE.text());
  } else if (!remaining_window(*deadline_window_, platform::monotonic_now()).remaining) {
    observation.fault = std::string(codes::NATIVE_CLOSE_LATE.text());
  }
  return observation;
}

}  // namespace kestrane::owner
