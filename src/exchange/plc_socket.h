#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "exchange/observation.h"
#include "platform/socket.h"
#include "util/bytes.h"
#include "util/error_code.h"

// Every byte exchanged with the PLC passes through these four operations on
// one TCP socket. None blocks longer than its timeout and none fails as an
// error: each reports what happened as data, which the step records.
namespace kestrane::exchange {

// The outcome of connect_plc.
struct Connected {
  platform::Socket socket;  // up, checked, and set to no delay
};
// Nothing was attempted: ENDPOINT_NOT_PERMITTED or BUDGET_INSUFFICIENT_NO_EFFECT.
struct ConnectRefused {
  util::Code code;
};
// The attempt failed, with the system's number, or ran out of time (none).
struct ConnectFailed {
  std::optional<std::int32_t> native_error;
};
// Connected, then refused and closed again: CONNECT_PEER_QUERY_FAILED,
// CONNECT_PEER_MISMATCH or CONNECT_NODELAY_FAILED.
struct RejectedAfterConnect {
  CloseFacts close;
  std::optional<std::int32_t> native_error;
  util::Code code;
};
using ConnectOutcome = std::variant<Connected, ConnectRefused, ConnectFailed, RejectedAfterConnect>;

// The session's PLC socket, with the call timeouts last set on it: a call
// whose timeout is the one in force sets none. A failed set leaves the timeout
// unknown (none), so that the next call sets it whatever it is.
struct PlcSocket {
  explicit PlcSocket(platform::Socket connected) : socket(std::move(connected)) {}

  platform::Socket socket;
  std::optional<std::chrono::milliseconds> send_timeout;
  std::optional<std::chrono::milliseconds> receive_timeout;
};

// PLCs live on private networks: 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16.
// Loopback, and every other address, is refused.
bool is_private_ipv4(const std::array<std::uint8_t, 4>& address);

// Connects to the PLC at `address` (octets in text order) and `port` within
// `timeout`, taken in whole milliseconds, then checks that the peer is the one
// asked for and turns on no delay.
ConnectOutcome connect_plc(const std::array<std::uint8_t, 4>& address, std::uint16_t port,
                           std::chrono::nanoseconds timeout);

// The rejected_after_connect outcome for a socket whose no-delay setting
// failed with `failure`: the socket is closed.
ConnectOutcome nodelay_failure(platform::Socket socket, const util::ErrorCode& failure);

// One send call with `bytes` still to send, or one receive call into `room`,
// bounded by `timeout` (whole milliseconds; no call under 1 ms), which is set
// on the socket unless it is the one in force. Call times count from the
// session's `start`.
CallRecord send_bounded(PlcSocket& socket, util::ByteView bytes, std::chrono::nanoseconds timeout,
                        std::chrono::nanoseconds start);
CallRecord recv_bounded(PlcSocket& socket, std::span<std::uint8_t> room, std::chrono::nanoseconds timeout,
                        std::chrono::nanoseconds start);

// Closes the socket, which it consumes: the pending-byte count first, then a
// shutdown of both directions, then the close call, always and exactly once.
CloseFacts close_plc_socket(platform::Socket socket);

// The number of a failed socket call (a platform error's os_error) as records
// keep it: the signed value WSAGetLastError returns. None stays none.
std::optional<std::int32_t> native_error_number(std::optional<std::uint32_t> windows_error);

}  // namespace kestrane::exchange
