/*
 * Connects to the fake PLC with a plain TCP socket and makes each send and receive a single system
 * call, so tests see exactly what arrived and how the stream ended. connect refuses to run outside
 * the private network; receive repeats receive_once against one deadline.
 */
#include "support/fake_plc/raw_plc_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "support/fake_plc/private_network.h"
#include "support/long_wait_notice.h"

namespace kestrane::test_support {

util::Result<RawPlcClient, int> RawPlcClient::connect(std::string_view address, std::uint16_t port,
                                                      std::chrono::milliseconds timeout) {
  if (!in_private_network()) {
    std::cerr << "RawPlcClient: refusing to connect outside a private network namespace\n";
    std::abort();
  }
  const auto endpoint = ipv4_endpoint(address, port);
  if (!endpoint) std::abort();
  UniqueFd socket = new_tcp_socket();
  // Non-blocking only while connecting, so the connect can be bounded by the timeout; EINPROGRESS
  // is the normal start.
  if (!socket.valid() || ::fcntl(socket.get(), F_SETFL, O_NONBLOCK) != 0) return errno;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*endpoint), sizeof *endpoint) != 0 &&
      errno != EINPROGRESS) {
    return errno;
  }
  // The peer's system takes the connection, even while the peer itself
  // hangs: only a full queue, under test, leaves this wait to its timeout.
  if (wait_for_events(socket.get(), POLLOUT, -1, timeout) == WaitResult::timed_out) return ETIMEDOUT;
  int error = 0;
  socklen_t length = sizeof error;
  // Writability means the connect finished either way; SO_ERROR tells which, for example
  // ECONNREFUSED.
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  if (error != 0) return error;
  // Clearing the flags restores blocking mode for the later sends and receives.
  if (::fcntl(socket.get(), F_SETFL, 0) != 0) return errno;
  return RawPlcClient(std::move(socket), endpoint_text(*endpoint));
}

bool RawPlcClient::send(util::ByteView bytes) { return send_all(socket_.get(), bytes); }

RawPlcClient::Received RawPlcClient::receive_once(std::size_t room, std::chrono::milliseconds timeout) {
  const LongWaitNotice notice("the PLC at " + peer_ + " to send or end the stream");
  if (wait_for_events(socket_.get(), POLLIN, -1, timeout) == WaitResult::timed_out) return {{}, Stream::timed_out};
  util::Bytes bytes(room);
  const ssize_t count = ::recv(socket_.get(), bytes.data(), bytes.size(), 0);
  // Any other error, such as a reset by the peer, reports the stream as reset.
  if (count < 0) return {{}, errno == EAGAIN || errno == EINTR ? Stream::timed_out : Stream::reset};
  if (count == 0) return {{}, Stream::eof};
  bytes.resize(static_cast<std::size_t>(count));
  return {bytes, Stream::data};
}

RawPlcClient::Received RawPlcClient::receive(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Received all;
  while (all.bytes.size() < count) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at zero, so once the deadline has passed receive_once returns timed_out at once.
    // Asking for 10 bytes after 4 arrived passes a room of 6.
    auto part = receive_once(count - all.bytes.size(), std::max(left, std::chrono::milliseconds(0)));
    all.bytes.insert(all.bytes.end(), part.bytes.begin(), part.bytes.end());
    if (part.end != Stream::data) {
      all.end = part.end;
      break;
    }
  }
  return all;
}

}  // namespace kestrane::test_support
