/*
 * Serves one accepted connection of the fake PLC on the thread that calls
 * serve_fake_plc_connection. ConnectionServer reads bytes into received_, cuts them into request
 * frames and records each frame. It then lets the recorder apply the frame and build the response,
 * and sends that response as the scripted fault for the request says. Every way a connection ends
 * goes through end, which records how before closing the socket. sent_ counts the bytes sent, so
 * wait_for_peer can compare them with what the client's socket has received; once muted_ is set,
 * every later request gets silence.
 */
#include "support/fake_plc/fake_plc_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "support/fake_plc/peer_receive_state.h"
#include "util/hex.h"

namespace kestrane::test_support {
namespace {

using std::chrono::milliseconds;

// Defaults for faults whose script gives no byte count or delay.
constexpr std::uint64_t kDefaultPartialBytes = 10;
constexpr std::uint64_t kDefaultExtraBytes = 1;
constexpr std::uint64_t kDefaultUnsolicitedBytes = 3;
constexpr std::uint64_t kDefaultUnsolicitedDelayMs = 50;
constexpr std::uint64_t kDefaultSlowDelayMs = 200;
constexpr std::uint8_t kFillerByte = 0xee;

// The response as a byte-shaping fault sends it.
util::Bytes shaped_response(const FakePlcFault& fault, const FakeRequest& request, util::Bytes response) {
  // Only frames other than the initial one get recount_response after a resize.
  const bool counted = request.kind != FakeFrameKind::initial;
  switch (fault.fault) {
    case RequestFault::wrong_prefix:
      // Flips the lowest bit of byte 1 of a counted response, or of byte 3 of an initial one.
      response[counted ? 1 : 3] ^= 0x01;
      break;
    case RequestFault::wrong_sequence:
      ++response[2];
      break;
    case RequestFault::over_length:
      response.resize(response.size() + 2, 0);
      if (counted) recount_response(response);
      break;
    case RequestFault::short_framed:
      response.resize(response.size() - 2);
      if (counted) recount_response(response);
      break;
    case RequestFault::extra_bytes:
      // Unlike over_length, no recount follows, so the frame's count leaves out the filler.
      response.resize(response.size() + fault.bytes.value_or(kDefaultExtraBytes), kFillerByte);
      break;
    default:
      break;
  }
  return response;
}

class ConnectionServer {
 public:
  ConnectionServer(UniqueFd socket, std::size_t index, sockaddr_in peer, const FakePlcContext& context)
      : socket_(std::move(socket)), index_(index), peer_(peer), context_(context) {}

  void run();

 private:
  enum class Next { go_on, done };
  enum class Peer { ready, gone, stopped };

  bool receive_more();
  Next handle(util::ByteView frame);
  Next play(const FakePlcFault& fault, const FakeRequest& request, const util::Bytes& response, std::size_t frame);
  Next dribble(util::ByteView bytes, std::size_t frame);
  Next unsolicited_later(const FakePlcFault& fault, const util::Bytes& response, std::size_t frame);
  bool send(util::ByteView bytes);
  Next send_response(util::ByteView bytes, std::size_t frame);
  Peer wait_for_peer(bool until_read);
  bool pause(std::uint64_t ms);
  Next end(ConnectionEnd how);

  UniqueFd socket_;
  std::size_t index_;
  sockaddr_in peer_;
  const FakePlcContext& context_;
  util::Bytes received_;
  std::size_t requests_ = 0;
  std::uint64_t sent_ = 0;
  bool muted_ = false;
};

// Accept faults are played before any byte is read, and they end the connection at once.
void ConnectionServer::run() {
  switch (accept_fault_of(context_.script, index_)) {
    case AcceptFault::close:
      end(ConnectionEnd::closed);
      return;
    case AcceptFault::reset:
      end(ConnectionEnd::reset);
      return;
    case AcceptFault::none:
      break;
  }
  for (;;) {
    const auto boundary = next_request_boundary(received_);
    // Bytes that can never begin a request are recorded as unframed, and the connection is closed.
    if (boundary.state == RequestBoundary::State::not_a_frame) {
      context_.recorder.set_unframed(index_, received_);
      end(ConnectionEnd::closed);
      return;
    }
    if (boundary.state == RequestBoundary::State::complete) {
      const util::Bytes frame(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(boundary.length));
      // The frame is taken off the front, so the bytes of a following request stay in received_.
      received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(boundary.length));
      if (handle(frame) == Next::done) return;
      continue;
    }
    // An incomplete frame waits for more bytes; receive_more returns false once it has ended the
    // connection.
    if (!receive_more()) return;
  }
}

bool ConnectionServer::receive_more() {
  if (wait_for_events(socket_.get(), POLLIN, context_.stop_fd, std::nullopt) == WaitResult::stopped) {
    end(ConnectionEnd::stopped);
    return false;
  }
  std::array<std::uint8_t, 512> buffer{};
  const ssize_t count = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
  if (count > 0) {
    received_.insert(received_.end(), buffer.begin(), buffer.begin() + count);
    return true;
  }
  // The loop in run retries an interrupted recv.
  if (count < 0 && errno == EINTR) return true;
  if (count < 0 && errno == ECONNRESET) {
    end(ConnectionEnd::reset_by_peer);
    return false;
  }
  // recv returned 0 or some other error, so the peer has closed; any partial frame left is
  // recorded as unframed.
  if (!received_.empty()) context_.recorder.set_unframed(index_, received_);
  end(ConnectionEnd::closed_by_peer);
  return false;
}

ConnectionServer::Next ConnectionServer::handle(util::ByteView frame) {
  const auto request = parse_request(frame);
  // requests_ counts every request, silenced ones too, so the script's request index keeps
  // counting on a muted connection.
  FakePlcFault fault = request_fault_of(context_.script, index_, requests_++);
  if (muted_) fault = RequestFault::silence;
  // A frame that does not parse plays no fault: it is recorded, and then the connection is closed.
  if (!request) fault = FakePlcFault{};

  FakePlcFrameRecord record;
  record.request_hex = util::encode_hex_lower(frame);
  if (request) {
    record.kind = request->kind;
    if (request->kind != FakeFrameKind::initial) record.sequence = request->sequence;
  }
  record.fault = fault.fault;
  // The frame is recorded before it is applied or answered.
  const std::size_t frame_index = context_.recorder.add_frame(index_, std::move(record));

  if (!request) return end(ConnectionEnd::closed);
  return play(fault, *request, context_.recorder.apply_and_respond(*request, frame), frame_index);
}

ConnectionServer::Next ConnectionServer::play(const FakePlcFault& fault, const FakeRequest& request,
                                              const util::Bytes& response, std::size_t frame) {
  // For example, the default 10 bytes of a 6-byte response is all 6 bytes, and of a 20-byte one
  // the first 10.
  const std::size_t partial =
      static_cast<std::size_t>(std::min<std::uint64_t>(fault.bytes.value_or(kDefaultPartialBytes), response.size()));
  // The first bytes of the response, for the faults that send only a part.
  const util::ByteView head = util::ByteView(response).first(partial);
  switch (fault.fault) {
    case RequestFault::silence:
      // Nothing is sent, and muted_ leaves every later request on this connection unanswered.
      muted_ = true;
      return Next::go_on;
    case RequestFault::partial_then_silence:
      muted_ = true;
      return send_response(head, frame);
    case RequestFault::partial_then_close:
      if (send_response(head, frame) == Next::done) return Next::done;
      return end(ConnectionEnd::closed);
    case RequestFault::reset:
      return end(ConnectionEnd::reset);
    case RequestFault::slow:
      if (!pause(fault.delay_ms.value_or(kDefaultSlowDelayMs))) return end(ConnectionEnd::stopped);
      return send_response(response, frame);
    case RequestFault::dribble:
      // With a byte count, only the head is dribbled and the connection then falls silent; without
      // one, the whole response is dribbled.
      if (fault.bytes) muted_ = true;
      return dribble(fault.bytes ? head : util::ByteView(response), frame);
    case RequestFault::unsolicited_later:
      return unsolicited_later(fault, response, frame);
    default:
      return send_response(shaped_response(fault, request, response), frame);
  }
}

ConnectionServer::Next ConnectionServer::dribble(util::ByteView bytes, std::size_t frame) {
  // Each byte is sent alone, and the next one waits until the client has read the one before.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (send_response(bytes.subspan(i, 1), frame) == Next::done) return Next::done;
    switch (wait_for_peer(true)) {
      case Peer::ready:
        break;
      case Peer::gone:  // the client stopped reading and left: the stream tells how
        return Next::go_on;
      case Peer::stopped:
        return end(ConnectionEnd::stopped);
    }
  }
  return Next::go_on;
}

ConnectionServer::Next ConnectionServer::unsolicited_later(const FakePlcFault& fault, const util::Bytes& response,
                                                           std::size_t frame) {
  if (send_response(response, frame) == Next::done) return Next::done;
  // The response must have been read before the extra bytes follow, so they arrive apart from it.
  const Peer read = wait_for_peer(true);
  if (read == Peer::gone) return Next::go_on;
  if (read == Peer::stopped || !pause(fault.delay_ms.value_or(kDefaultUnsolicitedDelayMs))) {
    return end(ConnectionEnd::stopped);
  }
  const util::Bytes extra(fault.bytes.value_or(kDefaultUnsolicitedBytes), kFillerByte);
  if (!send(extra)) return end(ConnectionEnd::reset_by_peer);
  const Peer arrived = wait_for_peer(false);
  if (arrived == Peer::stopped) return end(ConnectionEnd::stopped);
  // The extra bytes are recorded only once the client's socket has received them, and not if the
  // client left first.
  if (arrived == Peer::ready) context_.recorder.add_unsolicited_bytes(index_, frame, extra);
  return Next::go_on;
}

bool ConnectionServer::send(util::ByteView bytes) {
  if (!send_all(socket_.get(), bytes)) return false;
  // sent_ grows only after the whole send succeeds.
  sent_ += bytes.size();
  return true;
}

// Recorded first, so a client that has the bytes finds them in the record.
ConnectionServer::Next ConnectionServer::send_response(util::ByteView bytes, std::size_t frame) {
  context_.recorder.add_response_bytes(index_, frame, bytes);
  if (!send(bytes)) return end(ConnectionEnd::reset_by_peer);
  return Next::go_on;
}

// Until the client has received everything sent so far and, with `until_read`,
// has read it too; polling the kernel's view of the client's socket.
ConnectionServer::Peer ConnectionServer::wait_for_peer(bool until_read) {
  for (;;) {
    const auto state = peer_receive_state(peer_, context_.local);
    // No kernel state for the client's socket means the client is gone.
    if (!state) return Peer::gone;
    if (state->bytes_received >= sent_ && (!until_read || state->unread == 0)) return Peer::ready;
    // Checks every millisecond, and a ready POLLRDHUP means the client hung up.
    switch (wait_for_events(socket_.get(), POLLRDHUP, context_.stop_fd, milliseconds(1))) {
      case WaitResult::stopped:
        return Peer::stopped;
      case WaitResult::ready:
        return Peer::gone;
      case WaitResult::timed_out:
        break;
    }
  }
}

bool ConnectionServer::pause(std::uint64_t ms) {
  // False only when stop arrives before the delay is up.
  return wait_for_events(-1, 0, context_.stop_fd, milliseconds(ms)) != WaitResult::stopped;
}

// Recorded first, so a client that sees the end finds it in the record.
ConnectionServer::Next ConnectionServer::end(ConnectionEnd how) {
  context_.recorder.end_connection(index_, how);
  if (how == ConnectionEnd::reset) {
    close_with_reset(std::move(socket_));
  } else {
    socket_.reset();
  }
  // Every kind of end yields done, so callers can return end's value directly.
  return Next::done;
}

}  // namespace

void serve_fake_plc_connection(UniqueFd socket, std::size_t index, sockaddr_in peer, const FakePlcContext& context) {
  // Runs on the caller's thread until the connection ends.
  ConnectionServer(std::move(socket), index, peer, context).run();
}

}  // namespace kestrane::test_support
