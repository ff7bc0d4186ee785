/*
 * Wraps the backend's TCP socket calls with fault injection. Most calls first ask for an injected
 * failure and, if one is set, return its error number without reaching the system. Sends and
 * receives go through transfer, where a planned fault may fail the call, stand in a count without
 * moving data, or shorten the buffer before the real call. Timeouts of zero or less are refused
 * before any system call. close_socket always releases the socket, even when a failure is
 * injected.
 */
#include "platform/socket.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {
namespace {

// A send or receive as fault injection plans it: failed, shortened, or
// replaced by a count that moved nothing.
template <typename Buffer, typename Call>
util::Result<std::size_t> transfer(FaultKind kind, Buffer buffer, Call call) {
  const auto fault = detail::injected_transfer_fault(kind);
  // With no planned fault, the real call gets the whole buffer.
  if (!fault) return call(buffer);
  // A failed plan returns its Windows error, and the system is never called.
  if (const auto* failed = std::get_if<detail::FailedCall>(&*fault)) return platform_error(failed->windows_error);
  // A replaced count is returned as if bytes had moved, though none did.
  if (const auto* replaced = std::get_if<detail::ReplacedCount>(&*fault)) {
    return static_cast<std::size_t>(replaced->count);
  }
  // The remaining plan is a short transfer. The buffer is cut to max_bytes: a max of 10 on a
  // 100-byte buffer moves at most 10 bytes, and a larger max leaves the buffer whole.
  const auto& shortened = std::get<detail::ShortTransfer>(*fault);
  return call(buffer.first(std::min(shortened.max_bytes, buffer.size())));
}

util::Result<void> set_call_timeout(const Socket& socket, backend::SocketTimeout which,
                                    std::chrono::milliseconds timeout) {
  // Injection is checked before the timeout, so an injected fault wins over a zero timeout.
  if (const auto injected = detail::injected_failure(FaultKind::socket_option)) return platform_error(*injected);
  if (timeout <= std::chrono::milliseconds::zero()) return platform_error(winsock_error::invalid_argument);
  return backend::set_timeout(socket, which, timeout);
}

}  // namespace

util::Result<Socket, ConnectFailure> connect_tcp(const Ipv4Endpoint& endpoint, std::chrono::milliseconds timeout) {
  // A bad timeout is refused before any fault is consulted or socket created.
  if (timeout <= std::chrono::milliseconds::zero()) return ConnectFailure{winsock_error::invalid_argument};
  if (const auto injected = detail::injected_failure(FaultKind::socket_create)) return ConnectFailure{*injected};
  auto socket = backend::create_tcp_socket();
  // Only the error number of a creation failure is carried into ConnectFailure.
  if (!socket) return ConnectFailure{socket.error().os_error};
  // The connect fault is checked after the socket exists; returning here drops the socket, which
  // closes it.
  if (const auto injected = detail::injected_failure(FaultKind::socket_connect)) return ConnectFailure{*injected};
  if (auto connected = backend::connect(*socket, endpoint, timeout); !connected) return connected.error();
  return std::move(*socket);
}

util::Result<std::optional<Ipv4Endpoint>> peer_endpoint(const Socket& socket) {
  // A planned peer fault either fails with an error number or supplies the peer in place of the
  // backend's answer.
  const auto fault = detail::injected_peer_fault();
  if (!fault) return backend::peer_endpoint(socket);
  if (const auto* failed = std::get_if<detail::FailedCall>(&*fault)) return platform_error(failed->windows_error);
  return std::get<detail::ReplacedPeer>(*fault).peer;
}

util::Result<void> set_no_delay(const Socket& socket) {
  if (const auto injected = detail::injected_failure(FaultKind::socket_option)) return platform_error(*injected);
  return backend::set_no_delay(socket);
}

util::Result<void> set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  return set_call_timeout(socket, backend::SocketTimeout::send, timeout);
}

util::Result<void> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  return set_call_timeout(socket, backend::SocketTimeout::receive, timeout);
}

util::Result<std::size_t> send(const Socket& socket, util::ByteView bytes) {
  // Captures the socket by reference; transfer may hand the lambda a shortened view of `bytes`.
  return transfer(FaultKind::socket_send, bytes, [&](util::ByteView part) { return backend::send(socket, part); });
}

util::Result<std::size_t> receive(const Socket& socket, std::span<std::uint8_t> buffer) {
  return transfer(FaultKind::socket_receive, buffer,
                  [&](std::span<std::uint8_t> part) { return backend::receive(socket, part); });
}

util::Result<std::uint64_t> pending_bytes(const Socket& socket) {
  if (const auto injected = detail::injected_failure(FaultKind::socket_pending)) return platform_error(*injected);
  return backend::pending_bytes(socket);
}

util::Result<void> shutdown_both(const Socket& socket) {
  if (const auto injected = detail::injected_failure(FaultKind::socket_shutdown)) return platform_error(*injected);
  return backend::shutdown_both(socket);
}

util::Result<void> close_socket(Socket socket) {
  // An injected failure still releases the socket, so tests leak nothing;
  // the caller treats the socket as unreleased all the same.
  const auto injected = detail::injected_failure(FaultKind::socket_close);
  auto closed = backend::close_socket(std::move(socket));
  if (injected) return platform_error(*injected);
  return closed;
}

std::uint64_t socket_identifier(const Socket& socket) { return backend::socket_identifier(socket); }

}  // namespace kestrane::platform
