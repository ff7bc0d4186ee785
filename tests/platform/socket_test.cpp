/*
 * Tests the TCP socket layer against a fake PLC server run on threads of the test. It covers
 * connecting with a timeout, socket options, sending and receiving, and how system failures and
 * planned faults surface as Winsock-style error numbers. The fixture resets fault plans before and
 * after each test and starts a fake on each call to start. It reads the fake's record of
 * connections and frames to check what actually crossed the wire. Fault plans are numbered per
 * fault kind, so a test resets them whenever its next planned call must be call 1.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/fake_plc/fake_plc.h"
#include "support/long_wait_notice.h"
#include "support/test_hex.h"
#include "util/text_forms.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;
using test_support::FakePlc;
using test_support::FakePlcRecord;
using test_support::FakePlcScript;
using test_support::RequestFault;

const util::Bytes kInitialRequest = test_support::bytes_from_hex("5a0000ff");
// The length of the fake's answer to kInitialRequest; receiving exactly this many bytes leaves
// nothing pending.
constexpr std::size_t kInitialResponseLength = 28;

template <typename T, typename E>
std::optional<std::uint32_t> error_of(const util::Result<T, E>& result) {
  // Success gives nullopt, so comparing it with an error number fails the expectation.
  if (result.ok()) return std::nullopt;
  return result.error().os_error;
}

// Receives until `buffer` is full; false when the stream ends or fails first.
bool receive_all(const Socket& socket, std::span<std::uint8_t> buffer) {
  const test_support::LongWaitNotice notice("the fake PLC (threads of this test) to send " +
                                            std::to_string(buffer.size()) + " bytes");
  for (std::size_t received = 0; received < buffer.size();) {
    const auto count = receive(socket, buffer.subspan(received));
    // A count of zero is the peer ending the stream; without this check `received` would never
    // grow and the loop would not end.
    if (!count || *count == 0) return false;
    received += *count;
  }
  return true;
}

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { faults::reset(); }
  void TearDown() override { faults::reset(); }

  // Assigning to plc_ destroys any earlier fake, so one test can start a fresh fake for each
  // scenario.
  FakePlc& start(FakePlcScript script = {}) {
    auto started = FakePlc::start(std::move(script));
    if (!started) ADD_FAILURE() << started.error();
    plc_ = std::move(*started);
    return *plc_;
  }

  // Builds the endpoint from the fake's dotted address and port; start must already have been
  // called, since plc_ is dereferenced.
  Ipv4Endpoint plc_endpoint() const { return Ipv4Endpoint{*util::parse_ipv4_dotted(plc_->address()), plc_->port()}; }

  util::Result<Socket, ConnectFailure> connect(std::chrono::milliseconds timeout = test_support::kPeerPatience) {
    return connect_tcp(plc_endpoint(), timeout);
  }

  // Waits until the fake has seen the connection end, and tells how.
  std::optional<test_support::ConnectionEnd> end_seen_by_fake(std::size_t connection = 0) const {
    // Blocks until the fake records both the requested connection and its end, then reads a fresh
    // record, which gives nullopt only if that connection is still absent.
    plc_->wait_until([&](const FakePlcRecord& r) {
      return r.connections.size() > connection && r.connections[connection].end.has_value();
    });
    const auto record = plc_->record();
    if (record.connections.size() <= connection) return std::nullopt;
    return record.connections[connection].end;
  }

  std::unique_ptr<FakePlc> plc_;
};

TEST_F(SocketTest, ConnectsExchangesAndCloses) {
  start();
  auto socket = connect();
  ASSERT_TRUE(socket);
  EXPECT_EQ(peer_endpoint(*socket).value(), plc_endpoint());
  EXPECT_TRUE(set_no_delay(*socket));
  EXPECT_TRUE(set_send_timeout(*socket, test_support::kPeerPatience));
  EXPECT_TRUE(set_receive_timeout(*socket, test_support::kPeerPatience));
  EXPECT_EQ(send(*socket, kInitialRequest).value(), kInitialRequest.size());

  std::array<std::uint8_t, kInitialResponseLength> buffer{};
  ASSERT_TRUE(receive_all(*socket, buffer));
  EXPECT_EQ(test_support::hex_of(std::span(buffer).first(4)), "da0000ff");
  EXPECT_EQ(pending_bytes(*socket).value(), 0u);
  EXPECT_GT(socket_identifier(*socket), 2u);  // not one of the standard streams
  EXPECT_TRUE(shutdown_both(*socket));
  EXPECT_TRUE(close_socket(std::move(*socket)));
  // Shutting down and then closing makes the fake see its connection closed by the peer.
  EXPECT_EQ(end_seen_by_fake(), test_support::ConnectionEnd::closed_by_peer);
}

// What the system reports is carried as the number Winsock would give.
TEST_F(SocketTest, SystemFailuresCarryWinsockNumbers) {
  {
    FakePlcScript script;
    script.listener = test_support::ListenerMode::none;
    start(script);
    // With no listener the connect is refused, and the failure keeps the Winsock number.
    EXPECT_EQ(connect().error(), ConnectFailure{winsock_error::connection_refused});
  }
  {
    FakePlcScript script;
    script.listener = test_support::ListenerMode::full_queue;
    start(script);
    EXPECT_EQ(connect(50ms).error(), ConnectFailure{std::nullopt});  // ran out of time: no number
  }
  FakePlcScript script;
  // The script makes the fake stay silent on the first connection and reset the second, so the two
  // connects below must come in this order.
  test_support::set_request_fault(script, 0, 0, {RequestFault::silence});
  test_support::set_request_fault(script, 1, 0, {RequestFault::reset});
  start(script);
  std::array<std::uint8_t, 8> buffer{};

  auto silent = connect();
  ASSERT_TRUE(silent);
  ASSERT_TRUE(send(*silent, kInitialRequest));
  ASSERT_TRUE(set_receive_timeout(*silent, 20ms));
  // A 20 ms receive timeout turns the silence into timed_out instead of a long wait.
  EXPECT_EQ(error_of(receive(*silent, buffer)), winsock_error::timed_out);

  auto reset = connect();
  ASSERT_TRUE(reset);
  ASSERT_TRUE(send(*reset, kInitialRequest));
  // After the reset, receive and send both report connection_reset, shutdown reports
  // not_connected, and close still succeeds.
  EXPECT_EQ(error_of(receive(*reset, buffer)), winsock_error::connection_reset);
  EXPECT_EQ(error_of(send(*reset, kInitialRequest)), winsock_error::connection_reset);
  EXPECT_EQ(error_of(shutdown_both(*reset)), winsock_error::not_connected);
  EXPECT_TRUE(close_socket(std::move(*reset)));
}

// A zero timeout would let a call block for ever.
TEST_F(SocketTest, ZeroTimeoutsAreRefused) {
  start();
  EXPECT_EQ(connect(0ms).error(), ConnectFailure{winsock_error::invalid_argument});
  // The refusal comes before any connection is made, since the fake's record stays empty.
  EXPECT_EQ(plc_->record().connections.size(), 0u);
  auto socket = connect();
  ASSERT_TRUE(socket);
  EXPECT_EQ(error_of(set_send_timeout(*socket, 0ms)), winsock_error::invalid_argument);
  EXPECT_EQ(error_of(set_receive_timeout(*socket, 0ms)), winsock_error::invalid_argument);
}

TEST_F(SocketTest, EachSocketCallFailsWhenPlanned) {
  start();
  constexpr std::uint32_t planned = 12345;
  for (const FaultKind kind : {FaultKind::socket_create, FaultKind::socket_connect}) {
    faults::reset();
    // The first call of each kind fails with 12345, a number the test picks and the error carries
    // unchanged.
    faults::fail_call(kind, 1, planned);
    EXPECT_EQ(connect().error(), ConnectFailure{planned}) << fault_kind_name(kind);
  }
  auto socket = connect();
  ASSERT_TRUE(socket);
  std::array<std::uint8_t, 8> buffer{};
  struct Case {
    FaultKind kind;
    std::function<std::optional<std::uint32_t>()> call;
  };
  const std::vector<Case> cases = {
      {FaultKind::socket_peer, [&] { return error_of(peer_endpoint(*socket)); }},
      {FaultKind::socket_option, [&] { return error_of(set_no_delay(*socket)); }},
      {FaultKind::socket_option, [&] { return error_of(set_send_timeout(*socket, 1s)); }},
      {FaultKind::socket_option, [&] { return error_of(set_receive_timeout(*socket, 1s)); }},
      {FaultKind::socket_send, [&] { return error_of(send(*socket, kInitialRequest)); }},
      {FaultKind::socket_receive, [&] { return error_of(receive(*socket, buffer)); }},
      {FaultKind::socket_pending, [&] { return error_of(pending_bytes(*socket)); }},
      {FaultKind::socket_shutdown, [&] { return error_of(shutdown_both(*socket)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(fault_kind_name(c.kind)));
    // Resetting per case restarts each kind's count, so planned call 1 is the one c.call makes,
    // even for the three cases that share socket_option.
    faults::reset();
    faults::fail_call(c.kind, 1, planned);
    EXPECT_EQ(c.call(), planned);
    // The count includes the failed call, which shows the wrapper made exactly one attempt.
    EXPECT_EQ(faults::calls(c.kind), 1u);
  }
  // Nothing was sent or shut down for real: the connection still serves.
  faults::reset();
  ASSERT_TRUE(send(*socket, kInitialRequest));
  std::array<std::uint8_t, kInitialResponseLength> response{};
  ASSERT_TRUE(set_receive_timeout(*socket, test_support::kPeerPatience));
  ASSERT_TRUE(receive_all(*socket, response));

  // A failed close is reported, yet the socket is released all the same.
  faults::fail_call(FaultKind::socket_close, 1, planned);
  EXPECT_EQ(error_of(close_socket(std::move(*socket))), planned);
  // The fake still sees the end as closed_by_peer, so the failed close did not leave the socket
  // open.
  EXPECT_EQ(end_seen_by_fake(), test_support::ConnectionEnd::closed_by_peer);
}

TEST_F(SocketTest, TransfersCanBeShortenedOrReplacedByACount) {
  start();
  auto socket = connect();
  ASSERT_TRUE(socket);
  // replace_count makes the numbered call report the given number while moving no bytes, and
  // shorten_transfer lets that call move at most the given number of bytes for real.
  faults::replace_count(FaultKind::socket_send, 1, 0);
  faults::replace_count(FaultKind::socket_send, 2, 5);
  faults::shorten_transfer(FaultKind::socket_send, 3, 1);
  EXPECT_EQ(send(*socket, kInitialRequest).value(), 0u);
  EXPECT_EQ(send(*socket, kInitialRequest).value(), 5u);  // more than it was given
  EXPECT_EQ(send(*socket, kInitialRequest).value(), 1u);
  // The replaced sends moved nothing and the shortened one sent one byte, so sending the remaining
  // three completes the 4-byte request as one frame.
  EXPECT_EQ(send(*socket, util::ByteView(kInitialRequest).subspan(1)).value(), 3u);

  std::array<std::uint8_t, kInitialResponseLength> buffer{};
  faults::replace_count(FaultKind::socket_receive, 1, 100);
  faults::shorten_transfer(FaultKind::socket_receive, 2, 2);
  EXPECT_EQ(receive(*socket, buffer).value(), 100u);
  EXPECT_EQ(buffer[0], 0);  // nothing was received into it
  EXPECT_EQ(receive(*socket, buffer).value(), 2u);
  // The shortened receive took only the first two bytes of the response.
  EXPECT_EQ(test_support::hex_of(std::span(buffer).first(2)), "da00");

  // Only the one real frame reached the fake, whole.
  const auto record = plc_->record();
  ASSERT_EQ(record.connections.at(0).frames.size(), 1u);
  EXPECT_EQ(record.connections[0].frames[0].request_hex, "5a0000ff");
  // An empty unframed_hex shows that no stray bytes were left over from the replaced or shortened
  // sends.
  EXPECT_EQ(record.connections[0].unframed_hex, "");
}

TEST_F(SocketTest, ThePeerCanBeReplaced) {
  start();
  auto socket = connect();
  ASSERT_TRUE(socket);
  const Ipv4Endpoint elsewhere{{10, 0, 0, 6}, plc_->port()};
  // Calls 1 and 2 of peer_endpoint are replaced, the second with no endpoint at all. Call 3
  // reports the real peer, and all three calls are counted.
  faults::replace_peer(1, elsewhere);
  faults::replace_peer(2, std::nullopt);
  EXPECT_EQ(peer_endpoint(*socket).value(), elsewhere);
  EXPECT_EQ(peer_endpoint(*socket).value(), std::nullopt);
  EXPECT_EQ(peer_endpoint(*socket).value(), plc_endpoint());
  EXPECT_EQ(faults::calls(FaultKind::socket_peer), 3u);
}

}  // namespace
}  // namespace kestrane::platform
