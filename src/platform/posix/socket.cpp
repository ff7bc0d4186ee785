/*
 * Implements the POSIX backend for IPv4 TCP sockets. A Socket owns a heap SocketObject holding a
 * Descriptor, and SocketAccess is the only code here that reaches into it. create_tcp_socket makes
 * the descriptor. connect bounds its attempt by a timeout: it switches the socket to non-blocking
 * and polls. The other calls each wrap one system call and turn errno into the shared error codes.
 * close_socket consumes its Socket and closes the descriptor itself.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/posix/descriptor.h"

namespace kestrane::platform {

Socket::Socket() = default;
Socket::Socket(Socket&& other) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept = default;
Socket::~Socket() = default;

namespace backend {

// What a Socket holds on POSIX: its descriptor, closed when the Socket is dropped.
struct SocketObject {
  posix::Descriptor descriptor;
};

// Every accessor reads object_ without a check, so the Socket passed in must have been built by
// adopt. take receives its Socket by value and moves the Descriptor out of it.
struct SocketAccess {
  static int descriptor(const Socket& socket) { return socket.object_->descriptor.get(); }
  static posix::Descriptor take(Socket socket) { return std::move(socket.object_->descriptor); }
  static Socket adopt(posix::Descriptor descriptor) {
    Socket socket;
    socket.object_ = std::make_unique<SocketObject>(SocketObject{std::move(descriptor)});
    return socket;
  }
};

namespace {

// Reads the current errno, so it must run straight after the failing call, before anything else
// can change errno.
util::ErrorCode socket_failure() { return posix::errno_failure(posix::ErrnoContext::socket); }

// Takes the error number as an argument because a connect result read through SO_ERROR never
// reaches errno.
ConnectFailure connect_failure(int error_number) {
  return ConnectFailure{posix::windows_error_from_errno(error_number, posix::ErrnoContext::socket)};
}

// Reads the flags first so that only O_NONBLOCK changes. Returns false if either fcntl fails, with
// errno left as that fcntl set it.
bool set_blocking(int descriptor, bool blocking) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) return false;
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return ::fcntl(descriptor, F_SETFL, wanted) == 0;
}

// The address bytes are copied as they stand, so they are already in network order; peer_endpoint
// copies them back the same way. Only the port is converted: port 80 becomes the bytes 0x00 0x50.
sockaddr_in host_address(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  std::memcpy(&address.sin_addr, endpoint.address.data(), endpoint.address.size());
  return address;
}

enum class Wait { ready, timed_out, failed };

// Until the descriptor is writable (the connect attempt has ended) or the
// timeout has passed, counted on the system's monotonic clock.
Wait wait_writable(int descriptor, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so retries after EINTR or a short poll do not stretch the total
  // wait.
  const auto deadline = backend::monotonic_now() + timeout;
  for (;;) {
    // Rounding up keeps a remainder such as 0.4 ms at 1 ms, so poll still waits rather than
    // returning at once while time is left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - backend::monotonic_now());
    if (left <= std::chrono::milliseconds::zero()) return Wait::timed_out;
    pollfd watched{descriptor, POLLOUT, 0};
    // poll takes an int of milliseconds, so a longer timeout is waited in slices, one per turn of
    // the loop.
    const auto slice = std::min<std::chrono::milliseconds::rep>(left.count(), std::numeric_limits<int>::max());
    const int ready = ::poll(&watched, 1, static_cast<int>(slice));
    if (ready > 0) return Wait::ready;
    // An EINTR, or a poll that ran out its slice, loops back. The next turn then either waits out
    // the rest or reports timed_out.
    if (ready < 0 && errno != EINTR) return Wait::failed;
  }
}

}  // namespace

util::Result<Socket> create_tcp_socket() {
  // SOCK_CLOEXEC keeps the descriptor out of any program this process later executes.
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (descriptor < 0) return socket_failure();
  return SocketAccess::adopt(posix::Descriptor(descriptor));
}

util::Result<void, ConnectFailure> connect(const Socket& socket, const Ipv4Endpoint& endpoint,
                                           std::chrono::milliseconds timeout) {
  const int descriptor = SocketAccess::descriptor(socket);
  // Non-blocking for the attempt, so that the wait is ours and bounded.
  if (!set_blocking(descriptor, false)) return connect_failure(errno);
  const sockaddr_in address = host_address(endpoint);
  // On a non-blocking socket an attempt that cannot finish at once fails with EINPROGRESS. An
  // immediate success skips the wait entirely.
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return connect_failure(errno);
    switch (wait_writable(descriptor, timeout)) {
      case Wait::timed_out:
        // A timeout carries no error code, which keeps it distinguishable from a refused or failed
        // connection.
        return ConnectFailure{std::nullopt};
      case Wait::failed:
        return connect_failure(errno);
      case Wait::ready:
        break;
    }
    int outcome = 0;
    socklen_t length = sizeof outcome;
    // Once the socket is writable, SO_ERROR holds the attempt's own result. Zero means it
    // connected; anything else is the connect error.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) return connect_failure(errno);
    if (outcome != 0) return connect_failure(outcome);
  }
  // Blocking again, so that send and receive wait as callers expect.
  if (!set_blocking(descriptor, true)) return connect_failure(errno);
  return {};
}

util::Result<std::optional<Ipv4Endpoint>> peer_endpoint(const Socket& socket) {
  sockaddr_storage peer{};
  // sockaddr_storage has room for a peer of any family. Only AF_INET is decoded; any other family
  // gives an empty optional rather than an error.
  socklen_t length = sizeof peer;
  if (::getpeername(SocketAccess::descriptor(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return socket_failure();
  }
  if (peer.ss_family != AF_INET) return std::optional<Ipv4Endpoint>();
  sockaddr_in ipv4{};
  std::memcpy(&ipv4, &peer, sizeof ipv4);
  Ipv4Endpoint endpoint;
  std::memcpy(endpoint.address.data(), &ipv4.sin_addr, endpoint.address.size());
  endpoint.port = ntohs(ipv4.sin_port);
  return std::optional<Ipv4Endpoint>(endpoint);
}

util::Result<void> set_no_delay(const Socket& socket) {
  const int on = 1;
  // TCP_NODELAY turns off Nagle's algorithm, so small writes go out without waiting to be merged.
  if (::setsockopt(SocketAccess::descriptor(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return socket_failure();
  }
  return {};
}

util::Result<void> set_timeout(const Socket& socket, SocketTimeout which, std::chrono::milliseconds timeout) {
  // The timeout is split into whole seconds and a microsecond remainder: 2500 ms gives tv_sec 2
  // and tv_usec 500000. A zero timeout means the socket never times out.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timeval value{};
  value.tv_sec = static_cast<time_t>(seconds.count());
  value.tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(timeout - seconds).count());
  const int option = which == SocketTimeout::send ? SO_SNDTIMEO : SO_RCVTIMEO;
  if (::setsockopt(SocketAccess::descriptor(socket), SOL_SOCKET, option, &value, sizeof value) != 0) {
    return socket_failure();
  }
  return {};
}

util::Result<std::size_t> send(const Socket& socket, util::ByteView bytes) {
  // MSG_NOSIGNAL: a reset connection is an error to report, not a signal.
  const ssize_t sent = ::send(SocketAccess::descriptor(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent < 0) return socket_failure();
  return static_cast<std::size_t>(sent);
}

util::Result<std::size_t> receive(const Socket& socket, std::span<std::uint8_t> buffer) {
  const ssize_t received = ::recv(SocketAccess::descriptor(socket), buffer.data(), buffer.size(), 0);
  if (received < 0) return socket_failure();
  // Zero means the peer closed its side, or the buffer was empty.
  return static_cast<std::size_t>(received);
}

util::Result<std::uint64_t> pending_bytes(const Socket& socket) {
  int count = 0;
  // FIONREAD gives the number of bytes that can be read now without blocking.
  if (::ioctl(SocketAccess::descriptor(socket), FIONREAD, &count) != 0) return socket_failure();
  return static_cast<std::uint64_t>(count);
}

util::Result<void> shutdown_both(const Socket& socket) {
  if (::shutdown(SocketAccess::descriptor(socket), SHUT_RDWR) != 0) return socket_failure();
  return {};
}

util::Result<void> close_socket(Socket socket) {
  // Released from the Descriptor first, so that nothing closes it a second time.
  const int descriptor = SocketAccess::take(std::move(socket)).release();
  if (::close(descriptor) != 0) return socket_failure();
  return {};
}

std::uint64_t socket_identifier(const Socket& socket) {
  // The descriptor number serves as the identifier. It is unique only while the socket is open,
  // because POSIX reuses numbers after close.
  return static_cast<std::uint64_t>(SocketAccess::descriptor(socket));
}

}  // namespace backend
}  // namespace kestrane::platform
