#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/ipv4_endpoint.h"
#include "util/bytes.h"
#include "util/result.h"

// TCP client connections over IPv4 with Winsock semantics. Every failure is a
// platform_error carrying the number WSAGetLastError would report
// (winsock_error in windows_numbers.h). Sockets are in blocking mode; each
// send and receive is bounded by the timeout set on the socket before it.
// Every call takes an open socket, one that connect_tcp returned and that was
// neither closed nor moved from.
namespace kestrane::platform {

namespace backend {
struct SocketObject;
struct SocketAccess;
}  // namespace backend

// One TCP socket. Dropping an open socket closes it; close_socket closes it
// and reports how that went.
class Socket {
 public:
  Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  bool is_open() const { return object_ != nullptr; }

 private:
  friend struct backend::SocketAccess;

  std::unique_ptr<backend::SocketObject> object_;
};

// How a connect failed: with the system's error number, or by running out of
// time (none).
struct ConnectFailure {
  std::optional<std::uint32_t> windows_error;

  friend bool operator==(const ConnectFailure&, const ConnectFailure&) = default;
};

// A new TCP socket for IPv4, not inherited by child processes, connected to
// `endpoint`: the attempt waits at most `timeout` (at least 1 ms), and the
// socket is in blocking mode when it is returned.
util::Result<Socket, ConnectFailure> connect_tcp(const Ipv4Endpoint& endpoint, std::chrono::milliseconds timeout);

// The connected peer; none when the peer is not an IPv4 address.
util::Result<std::optional<Ipv4Endpoint>> peer_endpoint(const Socket& socket);

// Sends each segment at once instead of gathering small ones.
util::Result<void> set_no_delay(const Socket& socket);

// The longest one send or receive call may block. A zero timeout, which would
// let a call block for ever, is refused with invalid_argument.
util::Result<void> set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout);
util::Result<void> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout);

// One send call: the bytes the system accepted, which may be fewer than given.
// Running out of time fails with timed_out.
util::Result<std::size_t> send(const Socket& socket, util::ByteView bytes);
// One receive call: the bytes received into the front of `buffer`, 0 once the
// peer has ended the stream. Running out of time fails with timed_out.
util::Result<std::size_t> receive(const Socket& socket, std::span<std::uint8_t> buffer);

// The bytes that have arrived and wait to be read.
util::Result<std::uint64_t> pending_bytes(const Socket& socket);

// Shuts down both directions; does not wait for the peer.
util::Result<void> shutdown_both(const Socket& socket);

// Hands the socket to the system's close call, exactly once, whatever that
// call reports; the socket can never be used again.
util::Result<void> close_socket(Socket socket);

// The socket handle's value, which names the socket in reports.
std::uint64_t socket_identifier(const Socket& socket);

}  // namespace kestrane::platform
