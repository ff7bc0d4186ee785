/*
 * Thin wrappers over POSIX sockets for the test peers: an owner that closes a descriptor once,
 * conversions between dotted text and sockaddr_in, and waits built on poll. wait_for_events is the
 * one wait loop; the stream-end and hang-up waits use it with different events. Failures of calls
 * that only a broken setup could cause abort the process instead of returning.
 */
#include "support/fake_plc/posix_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "support/long_wait_notice.h"

namespace kestrane::test_support {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // Closes the current descriptor first; the self check keeps a self-move from closing the
    // descriptor it would then keep.
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset() {
  // fd_ becomes -1 before close, so a second reset, or the destructor after one, closes nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::optional<sockaddr_in> ipv4_endpoint(std::string_view address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  const std::string text(address);
  if (::inet_pton(AF_INET, text.c_str(), &endpoint.sin_addr) != 1) return std::nullopt;
  return endpoint;
}

std::string endpoint_text(const sockaddr_in& endpoint) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(endpoint_port(endpoint));
}

std::uint16_t endpoint_port(const sockaddr_in& endpoint) { return ntohs(endpoint.sin_port); }

UniqueFd new_tcp_socket() { return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

namespace {

sockaddr_in endpoint_of(int fd, int (*query)(int, sockaddr*, socklen_t*)) {
  sockaddr_in endpoint{};
  socklen_t length = sizeof endpoint;
  if (query(fd, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0) std::abort();
  return endpoint;
}

}  // namespace

sockaddr_in local_endpoint(int fd) { return endpoint_of(fd, ::getsockname); }
sockaddr_in remote_endpoint(int fd) { return endpoint_of(fd, ::getpeername); }

WaitResult wait_for_events(int fd, short events, int stop_fd, std::optional<std::chrono::milliseconds> timeout) {
  // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time still
  // left.
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    int wait_ms = -1;
    if (timeout) {
      // Rounded up, so 0.4 ms left polls for 1 ms rather than giving up early; a zero timeout
      // returns timed_out before any poll.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return WaitResult::timed_out;
      wait_ms = static_cast<int>(left.count());
    }
    pollfd watched[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int count = ::poll(watched, stop_fd >= 0 ? 2 : 1, wait_ms);
    if (count < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    // When both are reported in the same poll, the stop wins over readiness.
    if (stop_fd >= 0 && watched[1].revents != 0) return WaitResult::stopped;
    if (watched[0].revents != 0) return WaitResult::ready;
  }
}

void wait_for_stream_end(int fd) {
  const LongWaitNotice notice("the end of the stream from the peer of socket " + std::to_string(fd));
  // POLLRDHUP reports that the peer shut its sending side; a reset shows as an error or hang-up,
  // which poll reports anyway.
  static_cast<void>(wait_for_events(fd, POLLRDHUP, -1, std::nullopt));
}

void wait_for_hang_up(int fd) {
  const LongWaitNotice notice("socket " + std::to_string(fd) + " to be hung up, by its peer's reset or both ways shut");
  // Hang-ups and errors are reported whatever is asked for.
  static_cast<void>(wait_for_events(fd, 0, -1, std::nullopt));
}

bool send_all(int fd, util::ByteView bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const util::ByteView rest = bytes.subspan(sent);
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    const ssize_t count = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

void close_with_reset(UniqueFd fd) {
  // Lingering on with a zero timeout makes close drop unsent data and send a reset.
  const linger abort_on_close{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  fd.reset();
}

std::size_t readable_bytes(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) std::abort();
  return static_cast<std::size_t>(count);
}

}  // namespace kestrane::test_support
