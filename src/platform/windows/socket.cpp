#include "platform/socket.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform {

namespace backend {

// What a Socket holds on Windows: its Winsock handle, closed when the Socket
// is dropped.
struct SocketObject {
  SOCKET handle = INVALID_SOCKET;

  explicit SocketObject(SOCKET socket) : handle(socket) {}
  SocketObject(const SocketObject&) = delete;
  SocketObject& operator=(const SocketObject&) = delete;
  ~SocketObject() {
    if (handle != INVALID_SOCKET) ::closesocket(handle);
  }

  SOCKET release() { return std::exchange(handle, INVALID_SOCKET); }
};

struct SocketAccess {
  static SOCKET handle(const Socket& socket) { return socket.object_->handle; }
  static SOCKET take(Socket socket) { return socket.object_->release(); }
  static Socket adopt(SOCKET handle) {
    Socket socket;
    socket.object_ = std::make_unique<SocketObject>(handle);
    return socket;
  }
};

}  // namespace backend

Socket::Socket() = default;
Socket::Socket(Socket&& other) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept = default;
Socket::~Socket() = default;

namespace backend {
namespace {

std::uint32_t last_socket_error() { return static_cast<std::uint32_t>(::WSAGetLastError()); }

util::ErrorCode socket_failure() { return platform_error(last_socket_error()); }

ConnectFailure connect_failure(int error_number) { return ConnectFailure{static_cast<std::uint32_t>(error_number)}; }

// Winsock is started once for the process, by whichever thread first makes a
// socket, and stays started until the process ends: sockets may be open up to
// the very end. Zero when it started.
int winsock_startup_error() {
  static const int error = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return error;
}

// FIONBIO's number does not fit the long that ioctlsocket takes; Winsock
// reads the same bits back.
constexpr long kSetNonBlocking = static_cast<long>(FIONBIO);

bool set_blocking(SOCKET handle, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(handle, kSetNonBlocking, &non_blocking) == 0;
}

sockaddr_in host_address(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(endpoint.port);
  std::memcpy(&address.sin_addr, endpoint.address.data(), endpoint.address.size());
  return address;
}

enum class Wait { connected, refused, timed_out, failed };

// Until the connect attempt has ended (the socket is writable when it
// succeeded, in the exception set when it failed) or the timeout has passed,
// counted on the system's monotonic clock.
Wait wait_for_connect(SOCKET handle, std::chrono::milliseconds timeout) {
  const auto deadline = backend::monotonic_now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - backend::monotonic_now());
    if (left <= std::chrono::milliseconds::zero()) return Wait::timed_out;
    const auto slice = std::min<std::chrono::milliseconds::rep>(left.count(), std::numeric_limits<long>::max());
    timeval wait{};
    wait.tv_sec = static_cast<long>(slice / 1000);
    wait.tv_usec = static_cast<long>(slice % 1000 * 1000);
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handle, &writable);
    FD_SET(handle, &failed);
    // The first argument is ignored by Winsock.
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return Wait::failed;
    if (FD_ISSET(handle, &failed)) return Wait::refused;
    if (FD_ISSET(handle, &writable)) return Wait::connected;
  }
}

// The reason the attempt failed, as the socket holds it.
ConnectFailure pending_connect_error(SOCKET handle) {
  int outcome = 0;
  int length = sizeof outcome;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&outcome), &length) != 0) {
    return connect_failure(::WSAGetLastError());
  }
  return connect_failure(outcome);
}

// One call's length as Winsock takes it: an int.
int call_length(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
}

}  // namespace

util::Result<Socket> create_tcp_socket() {
  if (const int error = winsock_startup_error(); error != 0) return platform_error(static_cast<std::uint32_t>(error));
  // Overlapped, as socket() makes them: Winsock honours the send and receive
  // timeouts only on such sockets.
  const SOCKET handle =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) return socket_failure();
  return SocketAccess::adopt(handle);
}

util::Result<void, ConnectFailure> connect(const Socket& socket, const Ipv4Endpoint& endpoint,
                                           std::chrono::milliseconds timeout) {
  const SOCKET handle = SocketAccess::handle(socket);
  // Non-blocking for the attempt, so that the wait is ours and bounded.
  if (!set_blocking(handle, false)) return connect_failure(::WSAGetLastError());
  const sockaddr_in address = host_address(endpoint);
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return connect_failure(::WSAGetLastError());
    switch (wait_for_connect(handle, timeout)) {
      case Wait::timed_out:
        return ConnectFailure{std::nullopt};
      case Wait::failed:
        return connect_failure(::WSAGetLastError());
      case Wait::refused:
        return pending_connect_error(handle);
      case Wait::connected:
        break;
    }
  }
  if (!set_blocking(handle, true)) return connect_failure(::WSAGetLastError());
  return {};
}

util::Result<std::optional<Ipv4Endpoint>> peer_endpoint(const Socket& socket) {
  sockaddr_storage peer{};
  int length = sizeof peer;
  if (::getpeername(SocketAccess::handle(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return socket_failure();
  }
  if (peer.ss_family != AF_INET) return std::optional<Ipv4Endpoint>();
  sockaddr_in ipv4{};
  std::memcpy(&ipv4, &peer, sizeof ipv4);
  Ipv4Endpoint endpoint;
  std::memcpy(endpoint.address.data(), &ipv4.sin_addr, endpoint.address.size());
  endpoint.port = ::ntohs(ipv4.sin_port);
  return std::optional<Ipv4Endpoint>(endpoint);
}

util::Result<void> set_no_delay(const Socket& socket) {
  const BOOL on = TRUE;
  if (::setsockopt(SocketAccess::handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
    return socket_failure();
  }
  return {};
}

util::Result<void> set_timeout(const Socket& socket, SocketTimeout which, std::chrono::milliseconds timeout) {
  // Winsock takes the timeout as a DWORD of milliseconds, where 0 would mean
  // no bound at all; a longer one is held to the longest it can say.
  const DWORD value =
      static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(timeout.count(), std::numeric_limits<DWORD>::max()));
  const int option = which == SocketTimeout::send ? SO_SNDTIMEO : SO_RCVTIMEO;
  if (::setsockopt(SocketAccess::handle(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                   sizeof value) != 0) {
    return socket_failure();
  }
  return {};
}

util::Result<std::size_t> send(const Socket& socket, util::ByteView bytes) {
  const int sent =
      ::send(SocketAccess::handle(socket), reinterpret_cast<const char*>(bytes.data()), call_length(bytes.size()), 0);
  if (sent == SOCKET_ERROR) return socket_failure();
  return static_cast<std::size_t>(sent);
}

util::Result<std::size_t> receive(const Socket& socket, std::span<std::uint8_t> buffer) {
  const int received =
      ::recv(SocketAccess::handle(socket), reinterpret_cast<char*>(buffer.data()), call_length(buffer.size()), 0);
  if (received == SOCKET_ERROR) return socket_failure();
  return static_cast<std::size_t>(received);
}

util::Result<std::uint64_t> pending_bytes(const Socket& socket) {
  u_long count = 0;
  if (::ioctlsocket(SocketAccess::handle(socket), FIONREAD, &count) != 0) return socket_failure();
  return static_cast<std::uint64_t>(count);
}

util::Result<void> shutdown_both(const Socket& socket) {
  if (::shutdown(SocketAccess::handle(socket), SD_BOTH) != 0) return socket_failure();
  return {};
}

util::Result<void> close_socket(Socket socket) {
  // Released from the Socket first, so that nothing closes it a second time.
  const SOCKET handle = SocketAccess::take(std::move(socket));
  if (::closesocket(handle) != 0) return socket_failure();
  return {};
}

std::uint64_t socket_identifier(const Socket& socket) {
  return static_cast<std::uint64_t>(SocketAccess::handle(socket));
}

}  // namespace backend
}  // namespace kestrane::platform
