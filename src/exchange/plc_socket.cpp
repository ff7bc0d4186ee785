/*
 * Connects to a PLC, moves bytes over the socket one bounded call at a time, and closes it,
 * reporting each outcome as data rather than as an error. connect_plc refuses a non-private
 * endpoint, port 0 or a sub-millisecond budget before trying, then checks the peer and turns on no
 * delay; each rejection after connecting goes through rejected, which closes the socket with
 * close_plc_socket. send_bounded and recv_bounded share bounded_call and keep the timeout last set
 * in PlcSocket, so repeated calls with the same timeout make no set call. Failure numbers pass
 * through native_error_number into the records.
 */
#include "exchange/plc_socket.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "exchange/call_timeout.h"
#include "exchange/codes.h"

namespace kestrane::exchange {
namespace {

// What one send or receive call may be handed, as Winsock takes an int.
constexpr std::size_t kMaxCallLength = std::numeric_limits<std::int32_t>::max();

// Clamps a size_t count to the int64 range, so it cannot wrap to a negative value, which records
// read as failure.
std::int64_t as_returned(std::size_t count) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

// The socket is closed before the outcome is built, so a rejected connection carries the facts of
// its own close.
RejectedAfterConnect rejected(platform::Socket socket, std::optional<std::int32_t> native_error, util::Code code) {
  return RejectedAfterConnect{close_plc_socket(std::move(socket)), native_error, code};
}

// Sets `wanted` through `set` unless it is `in_force`, which then says what
// the socket holds.
template <typename Set>
util::Result<void> set_unless_in_force(std::optional<std::chrono::milliseconds>& in_force,
                                       std::chrono::milliseconds wanted, Set set) {
  // The timeout already in force needs no set call.
  if (in_force == wanted) return {};
  // Cleared before the set, so a failed set leaves the timeout unknown and the next call sets it
  // again, whatever value it asks for.
  in_force.reset();
  auto done = set(wanted);
  if (done) in_force = wanted;
  return done;
}

// send_bounded and recv_bounded are one procedure that differs only in the
// timeout it sets and the call it makes.
template <typename Buffer, typename SetTimeout, typename Transfer>
CallRecord bounded_call(Buffer buffer, std::chrono::nanoseconds timeout, std::chrono::nanoseconds start,
                        SetTimeout set_timeout, Transfer transfer) {
  CallRecord record;
  record.before_us = microseconds_since(start);
  record.requested = buffer.size();
  // The timeout is truncated to whole milliseconds: 1.9 ms gives 1 ms, while 0.9 ms gives 0 and no
  // call at all.
  const std::uint64_t milliseconds = whole_milliseconds(timeout);
  // With no time or an empty buffer, nothing is issued: issued stays false, returned stays -1, and
  // only the times are recorded.
  if (milliseconds > 0 && !buffer.empty()) {
    if (const auto set = set_timeout(std::chrono::milliseconds(milliseconds)); !set) {
      // A failed timeout set also means the transfer is never issued; the set's error number is
      // what the record keeps.
      record.error_number = native_error_number(set.error().os_error);
    } else {
      // A buffer larger than an int can describe is offered in part: 3 GiB offers 2147483647
      // bytes, and requested becomes that count.
      const Buffer offered = buffer.first(std::min(buffer.size(), kMaxCallLength));
      record.issued = true;
      record.requested = offered.size();
      const auto moved = transfer(offered);
      if (moved) {
        record.returned = as_returned(*moved);
      } else {
        record.error_number = native_error_number(moved.error().os_error);
      }
    }
  }
  record.after_us = microseconds_since(start);
  return record;
}

}  // namespace

bool is_private_ipv4(const std::array<std::uint8_t, 4>& address) {
  const std::uint8_t first = address[0];
  const std::uint8_t second = address[1];
  return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

ConnectOutcome connect_plc(const std::array<std::uint8_t, 4>& address, std::uint16_t port,
                           std::chrono::nanoseconds timeout) {
  // Refused before any socket exists, so these outcomes carry no close facts.
  if (!is_private_ipv4(address) || port == 0) return ConnectRefused{codes::ENDPOINT_NOT_PERMITTED};
  const std::uint64_t milliseconds = whole_milliseconds(timeout);
  if (milliseconds == 0) return ConnectRefused{codes::BUDGET_INSUFFICIENT_NO_EFFECT};

  const platform::Ipv4Endpoint wanted{address, port};
  auto connected = platform::connect_tcp(wanted, std::chrono::milliseconds(milliseconds));
  // A failed connect without a system number stays none in the outcome.
  if (!connected) return ConnectFailed{native_error_number(connected.error().windows_error)};
  platform::Socket socket = std::move(*connected);
  // The connected peer must be exactly the requested address and port; a query failure keeps its
  // system number, while a mismatch has none.
  const auto peer = platform::peer_endpoint(socket);
  if (!peer)
    return rejected(std::move(socket), native_error_number(peer.error().os_error), codes::CONNECT_PEER_QUERY_FAILED);
  if (*peer != wanted) return rejected(std::move(socket), std::nullopt, codes::CONNECT_PEER_MISMATCH);
  if (const auto no_delay = platform::set_no_delay(socket); !no_delay) {
    return nodelay_failure(std::move(socket), no_delay.error());
  }
  return Connected{std::move(socket)};
}

ConnectOutcome nodelay_failure(platform::Socket socket, const util::ErrorCode& failure) {
  return rejected(std::move(socket), native_error_number(failure.os_error), codes::CONNECT_NODELAY_FAILED);
}

CallRecord send_bounded(PlcSocket& socket, util::ByteView bytes, std::chrono::nanoseconds timeout,
                        std::chrono::nanoseconds start) {
  const auto set = [&](std::chrono::milliseconds ms) { return platform::set_send_timeout(socket.socket, ms); };
  return bounded_call(
      bytes, timeout, start,
      [&](std::chrono::milliseconds ms) { return set_unless_in_force(socket.send_timeout, ms, set); },
      [&](util::ByteView offered) { return platform::send(socket.socket, offered); });
}

CallRecord recv_bounded(PlcSocket& socket, std::span<std::uint8_t> room, std::chrono::nanoseconds timeout,
                        std::chrono::nanoseconds start) {
  const auto set = [&](std::chrono::milliseconds ms) { return platform::set_receive_timeout(socket.socket, ms); };
  return bounded_call(
      room, timeout, start,
      [&](std::chrono::milliseconds ms) { return set_unless_in_force(socket.receive_timeout, ms, set); },
      [&](std::span<std::uint8_t> offered) { return platform::receive(socket.socket, offered); });
}

// Each step is recorded and none stops the next, so the close call is made even when the query or
// the shutdown fails.
CloseFacts close_plc_socket(platform::Socket socket) {
  CloseFacts facts;
  facts.resource_identifier = platform::socket_identifier(socket);
  // A failed query leaves the count unknown; its number is not kept.
  if (const auto pending = platform::pending_bytes(socket)) facts.unread_rx_bytes = *pending;
  facts.shutdown_succeeded = platform::shutdown_both(socket).ok();
  const auto closed = platform::close_socket(std::move(socket));
  // The close yields only success or failure here, so raw_return is set to 0 or -1 from it.
  facts.raw_return = closed ? 0 : -1;
  if (!closed) facts.native_error = native_error_number(closed.error().os_error);
  facts.released_confirmed = closed.ok();
  return facts;
}

// The cast keeps the bits: 0xFFFFFFFF becomes -1.
std::optional<std::int32_t> native_error_number(std::optional<std::uint32_t> windows_error) {
  if (!windows_error) return std::nullopt;
  // The same bits as the unsigned number the seam carries.
  return static_cast<std::int32_t>(*windows_error);
}

}  // namespace kestrane::exchange
