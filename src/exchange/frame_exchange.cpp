#include "exchange/frame_exchange.h"

#include <optional>
#include <string>

#include "exchange/codes.h"
#include "exchange/plc_socket.h"
#include "exchange/response_head.h"
#include "profile/profile_table.h"
#include "util/hex.h"

namespace kestrane::exchange {
namespace {

void record_fault(Observation& observation, util::Code fault) { observation.fault = std::string(fault.text()); }

// The fault that a send call's record shows, if any.
std::optional<util::Code> send_fault(const CallRecord& call) {
  if (call.returned < 0) return call.issued ? codes::NATIVE_SEND_FAILED : codes::EXCHANGE_DEADLINE_OR_SETUP_BEFORE_SEND;
  const auto accepted = static_cast<std::uint64_t>(call.returned);
  if (accepted == 0 || accepted > call.requested) return codes::ZERO_OR_EXCESS_SEND_COUNT;
  return std::nullopt;
}

// The fault that a receive call's record shows, if any.
std::optional<util::Code> receive_fault(const CallRecord& call) {
  if (call.returned < 0) {
    return call.issued ? codes::NATIVE_RECV_FAILED_OR_TIMEOUT : codes::EXCHANGE_DEADLINE_OR_SETUP_BEFORE_RECV;
  }
  if (call.returned == 0) return codes::RAW_EOF;
  if (static_cast<std::uint64_t>(call.returned) > call.requested) return codes::EXCESS_RECV_COUNT;
  return std::nullopt;
}

// The send phase: true once the whole frame was accepted; otherwise the fault
// is recorded and nothing is to be received.
bool send_request(PlcSocket& socket, util::ByteView frame, const CallWindow& window, Observation& observation) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    if (observation.send_calls.size() >= profile::kExchangeCallCap) {
      record_fault(observation, codes::SEND_CALL_CAP_REACHED);
      return false;
    }
    const CallRecord& call = observation.send_calls.emplace_back(
        send_bounded(socket, frame.subspan(sent), call_timeout_now(window), window.start));
    if (const auto fault = send_fault(call)) {
      if (call.returned < 0) observation.native_error = call.error_number;
      // After a failed call that was made, how much of the frame left is unknown.
      if (call.returned < 0 && call.issued) observation.tx_accepted.reset();
      record_fault(observation, *fault);
      return false;
    }
    sent += static_cast<std::size_t>(call.returned);
    observation.tx_accepted = sent;
  }
  return true;
}

// The receive phase, up to the whole frame or the first fault; `buffer` holds
// what arrived, `received` says how much of it.
struct Reception {
  util::Bytes buffer;
  std::size_t received = 0;
  std::optional<util::Code> fault;
};

Reception receive_response(PlcSocket& socket, const profile::CheckedFrame& request, const CallWindow& window,
                           Observation& observation) {
  Reception reception{util::Bytes(request.expected_rx_len, 0), 0, std::nullopt};
  auto& [buffer, received, fault] = reception;
  const profile::ResponseRule& rule = profile::profile_entry(request.kind).response;
  std::size_t target = response_head_length(request.kind);
  // Every success length of the profile holds the head; a buffer that cannot
  // is refused rather than overrun.
  if (target > buffer.size()) {
    fault = codes::RX_LENGTH_OVER_PROFILE_MAX;
    return reception;
  }
  bool head_read = false;
  for (;;) {
    if (received >= target) {
      if (head_read) return reception;
      const auto whole = read_response_head(rule, request, util::ByteView(buffer).first(received));
      if (!whole) {
        fault = whole.error().code;
        return reception;
      }
      target = *whole;
      head_read = true;
      continue;
    }
    if (observation.recv_calls.size() >= profile::kExchangeCallCap) {
      fault = codes::RECV_CALL_CAP_REACHED;
      return reception;
    }
    const CallRecord& call = observation.recv_calls.emplace_back(recv_bounded(
        socket, std::span(buffer).subspan(received, target - received), call_timeout_now(window), window.start));
    fault = receive_fault(call);
    if (fault) {
      if (call.returned < 0) observation.native_error = call.error_number;
      return reception;
    }
    received += static_cast<std::size_t>(call.returned);
  }
}

// After a whole frame: the outcome is known only when nothing waits behind it.
void check_nothing_pending(const PlcSocket& socket, Observation& observation) {
  const auto pending = platform::pending_bytes(socket.socket);
  if (!pending) {
    observation.native_error = native_error_number(pending.error().os_error);
    record_fault(observation, codes::RX_PENDING_QUERY_FAILED);
  } else if (*pending > 0) {
    record_fault(observation, codes::RX_TRAILING_BYTES_AFTER_COMPLETE_FRAME);
  } else {
    observation.outcome_known = true;
  }
}

}  // namespace

Observation exchange_frame(PlcSocket& socket, const profile::CheckedFrame& request, const CallWindow& window) {
  Observation observation;
  observation.tx_len = request.frame.size();
  observation.tx_accepted = 0;
  if (!send_request(socket, request.frame, window, observation)) return observation;

  const Reception reception = receive_response(socket, request, window, observation);
  observation.rx_hex = util::encode_hex_lower(util::ByteView(reception.buffer).first(reception.received));
  if (reception.fault) {
    record_fault(observation, *reception.fault);
    return observation;
  }
  observation.rx_complete = true;
  check_nothing_pending(socket, observation);
  return observation;
}

}  // namespace kestrane::exchange
