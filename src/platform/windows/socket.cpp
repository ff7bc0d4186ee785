#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform {
namespace backend {

// What a Socket holds on Windows: the Winsock socket.
struct SocketObject {
  SOCKET socket = INVALID_SOCKET;
};

}  // namespace backend

Socket::Socket() = default;
Socket::Socket(Socket&& other) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept = default;
Socket::~Socket() = default;

namespace backend {

util::Result<Socket> create_tcp_socket() { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<void, ConnectFailure> connect(const Socket&, const Ipv4Endpoint&, std::chrono::milliseconds) {
  return ConnectFailure{ERROR_CALL_NOT_IMPLEMENTED};
}
util::Result<std::optional<Ipv4Endpoint>> peer_endpoint(const Socket&) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<void> set_no_delay(const Socket&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<void> set_timeout(const Socket&, SocketTimeout, std::chrono::milliseconds) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<std::size_t> send(const Socket&, util::ByteView) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<std::size_t> receive(const Socket&, std::span<std::uint8_t>) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<std::uint64_t> pending_bytes(const Socket&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<void> shutdown_both(const Socket&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<void> close_socket(Socket) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
std::uint64_t socket_identifier(const Socket&) { return 0; }

}  // namespace backend
}  // namespace kestrane::platform
