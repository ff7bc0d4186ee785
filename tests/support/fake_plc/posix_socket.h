#pragma once

// Plain POSIX socket helpers for the test-only peers (the fake PLC and the raw
// client), which must behave like a remote host and so bypass the platform seam.

#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace kestrane::test_support {

// Owns one file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// An IPv4 endpoint from dotted text; none when the text is not an address.
std::optional<sockaddr_in> ipv4_endpoint(std::string_view address, std::uint16_t port);
// "a.b.c.d:port".
std::string endpoint_text(const sockaddr_in& endpoint);
std::uint16_t endpoint_port(const sockaddr_in& endpoint);

// A new TCP socket for IPv4, close-on-exec; invalid on failure (errno set).
UniqueFd new_tcp_socket();
// The local and remote endpoints of a connected socket.
sockaddr_in local_endpoint(int fd);
sockaddr_in remote_endpoint(int fd);

// How long a test lets a peer take for what it is sure to do (accept, answer,
// end the stream): longer than any test may run, so that a slow machine never
// meets it and only a fault does, and a wait that goes on long says what it
// awaits (long_wait_notice.h). A peer process that ends takes its sockets
// with it, which ends the wait; a connect is taken by the peer's system even
// while the peer hangs. A wait whose end is the outcome under test (a silent
// peer, a full queue) is short instead.
inline constexpr std::chrono::milliseconds kPeerPatience = std::chrono::minutes(20);

enum class WaitResult { ready, timed_out, stopped };

// Waits until `fd` reports one of `events` (or an error or hang-up), until
// `stop_fd` becomes readable, or until the timeout passes (none: no timeout).
// A negative `stop_fd` is not watched.
WaitResult wait_for_events(int fd, short events, int stop_fd, std::optional<std::chrono::milliseconds> timeout);

// Sends every byte, without SIGPIPE; false when the peer is gone.
bool send_all(int fd, util::ByteView bytes);

// Closes so that the peer sees a reset instead of an orderly end.
void close_with_reset(UniqueFd fd);

// The bytes waiting to be read on a socket.
std::size_t readable_bytes(int fd);

// For a client socket `fd` of this process (a platform socket's identifier on
// this backend): waits until the peer's orderly end of the stream, or a reset,
// has reached it; and until it is hung up, by a reset or by both directions
// shut. Tests wait on these instead of guessing how long the kernel takes.
void wait_for_stream_end(int fd);
void wait_for_hang_up(int fd);

}  // namespace kestrane::test_support
