/*
 * Tests connect_plc, send_bounded, recv_bounded and close_plc_socket against the fake PLC through
 * the platform fault seam. Each test starts the fake and resets the fault counters just before the
 * calls under test, so counted calls and "nth call" plans refer only to those calls. Failures or
 * clock moves are then planned on the nth call of a kind. Outcomes are compared whole against
 * records from made, not_made and released. The fake's own record confirms how each connection
 * ended.
 */
#include "exchange/plc_socket.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "plc_fixture.h"
#include "support/test_hex.h"

namespace kestrane::exchange {
namespace {

using namespace std::chrono_literals;
using platform::FaultKind;
using platform::faults::fail_call;
using test_support::ConnectionEnd;
using test_support::FakePlcScript;
using test_support::ListenerMode;

constexpr std::int32_t kPlanned = 10055;  // what the injected failures report
// Four bytes long, so every send of it requests 4.
const util::Bytes kInitialRequest = test_support::bytes_from_hex("5a0000ff");

class ConnectPlc : public PlcTest {};
class BoundedCalls : public PlcTest {};
class ClosePlcSocket : public PlcTest {};

TEST_F(ConnectPlc, ConnectsToThePeerItAskedForWithNoDelay) {
  start();
  auto outcome = connect();
  auto* up = std::get_if<Connected>(&outcome);
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(up->socket.is_open());
  // A successful connect queries the peer once and sets one socket option before handing the
  // socket out.
  EXPECT_EQ(platform::faults::calls(FaultKind::socket_peer), 1u);
  EXPECT_EQ(platform::faults::calls(FaultKind::socket_option), 1u);
  // Ends the test only after the fake has recorded the connection it accepted.
  plc_->wait_until([](const auto& r) { return r.connections.size() == 1; });
}

TEST_F(ConnectPlc, AFailedAttemptCarriesTheSystemNumberOrNoneWhenTimeRanOut) {
  // The failure's number; "connected" when the attempt did not fail.
  const auto failure = [](const ConnectOutcome& outcome) {
    const auto* failed = std::get_if<ConnectFailed>(&outcome);
    if (failed == nullptr) return std::string("connected");
    return failed->native_error ? std::to_string(*failed->native_error) : std::string("none");
  };
  FakePlcScript no_listener;
  // With no listener, the attempt fails at once and carries a system number.
  no_listener.listener = ListenerMode::none;
  start(no_listener);
  EXPECT_EQ(failure(connect()), "10061");

  FakePlcScript full_queue;
  // A full accept queue leaves the attempt waiting, so the 50 ms timeout runs out and no number is
  // reported.
  full_queue.listener = ListenerMode::full_queue;
  start(full_queue);
  EXPECT_EQ(failure(connect(50ms)), "none");

  // This fresh fake has a listener, so only the planned failures can fail the next two connects.
  start();
  // Resetting after start makes call 1 of each kind the first one the connects below make.
  platform::faults::reset();
  fail_call(FaultKind::socket_create, 1, kPlanned);
  fail_call(FaultKind::socket_connect, 1, kPlanned);
  EXPECT_EQ(failure(connect()), "10055");  // the create
  EXPECT_EQ(failure(connect()), "10055");  // the connect
  // Neither failed attempt ever reached the fake.
  EXPECT_EQ(plc_->record().connections.size(), 0u);
}

// Faults no real PLC can make, through the seam: each connection is made,
// refused, and closed again at once.
TEST_F(ConnectPlc, AConnectionRefusedAfterItWasMadeIsClosedAgain) {
  start();
  // The same port on another host; the next line keeps the host and changes the port. Each differs
  // from the real peer in one part only.
  const platform::Ipv4Endpoint other_host{{10, 0, 0, 6}, plc_->port()};
  const platform::Ipv4Endpoint other_port{{10, 0, 0, 5}, static_cast<std::uint16_t>(plc_->port() + 1)};
  struct Case {
    std::function<void()> plan;
    std::string code;
    std::optional<std::int32_t> native_error;
  };
  const std::vector<Case> cases = {
      {[&] { platform::faults::replace_peer(1, other_host); }, "CONNECT_PEER_MISMATCH", std::nullopt},
      {[&] { platform::faults::replace_peer(1, other_port); }, "CONNECT_PEER_MISMATCH", std::nullopt},
      {[] { platform::faults::replace_peer(1, std::nullopt); }, "CONNECT_PEER_MISMATCH", std::nullopt},
      {[] { fail_call(FaultKind::socket_peer, 1, kPlanned); }, "CONNECT_PEER_QUERY_FAILED", kPlanned},
      {[] { fail_call(FaultKind::socket_option, 1, kPlanned); }, "CONNECT_NODELAY_FAILED", kPlanned},
  };
  // Each case resets the seam first. That way its plan hits the first call of the next connect,
  // and the close count covers that connect alone.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].code + " " + std::to_string(i));
    platform::faults::reset();
    cases[i].plan();
    const auto outcome = connect();
    // std::get throws unless the outcome is RejectedAfterConnect, which fails the case.
    const auto& rejected = std::get<RejectedAfterConnect>(outcome);
    EXPECT_EQ(rejected.code, cases[i].code);
    EXPECT_EQ(rejected.native_error, cases[i].native_error);
    // The identifier is taken from the outcome itself. What is checked is a planned close with
    // shutdown and 0 unread bytes.
    EXPECT_EQ(rejected.close, released(rejected.close.resource_identifier, 0));
    EXPECT_EQ(platform::faults::calls(FaultKind::socket_close), 1u);
    // Connection i on the fake belongs to this case, since each iteration connects exactly once.
    EXPECT_EQ(end_seen_by_fake(i), ConnectionEnd::closed_by_peer);
  }
}

TEST_F(BoundedCalls, NoCallIsMadeWithoutAWholeMillisecondOrWithoutBytes) {
  start();
  PlcSocket socket(connected());
  // 21 bytes of room, so every receive into it requests 21.
  util::Bytes room(21);
  platform::faults::reset();
  // 999'999 ns is just under a whole millisecond, so no timeout can be set and the call is not
  // made.
  EXPECT_EQ(send_bounded(socket, kInitialRequest, 999'999ns, kSessionStart), not_made(4));
  EXPECT_EQ(send_bounded(socket, {}, 1s, kSessionStart), not_made(0));
  EXPECT_EQ(recv_bounded(socket, room, 0ns, kSessionStart), not_made(21));
  EXPECT_EQ(recv_bounded(socket, {}, 1s, kSessionStart), not_made(0));
  // Not even the timeout option was set: the length and time checks come before any system call.
  EXPECT_EQ(platform::faults::calls(FaultKind::socket_option), 0u);
  EXPECT_EQ(platform::faults::calls(FaultKind::socket_send), 0u);
  EXPECT_EQ(platform::faults::calls(FaultKind::socket_receive), 0u);
}

TEST_F(BoundedCalls, FailuresAreRecordedWithTheirNumbers) {
  start();
  PlcSocket socket(connected());
  util::Bytes room(21);
  platform::faults::reset();
  fail_call(FaultKind::socket_option, 1, kPlanned);  // the send timeout: no call
  fail_call(FaultKind::socket_send, 1, kPlanned);
  fail_call(FaultKind::socket_option, 3, kPlanned);  // the receive timeout: no call
  EXPECT_EQ(send_bounded(socket, kInitialRequest, 1s, kSessionStart), not_made(4, kPlanned));
  // This send's timeout is socket_option call 2, which succeeds, so the send runs and fails with
  // the planned number and -1 returned.
  EXPECT_EQ(send_bounded(socket, kInitialRequest, 1s, kSessionStart), made(4, -1, kPlanned));
  EXPECT_EQ(recv_bounded(socket, room, 1s, kSessionStart), not_made(21, kPlanned));
  EXPECT_EQ(platform::faults::calls(FaultKind::socket_receive), 0u);
  // Nothing reached the fake, so nothing arrives in time.
  EXPECT_EQ(recv_bounded(socket, room, 20ms, kSessionStart),
            made(21, -1, static_cast<std::int32_t>(platform::winsock_error::timed_out)));
}

TEST_F(BoundedCalls, TimesCountInMicrosecondsFromTheSessionStart) {
  start();
  PlcSocket socket(connected());
  // 2'000'999 ns past the start reads as 2000 us, because times are truncated to whole
  // microseconds.
  platform::test_hooks::advance_clock(2'000'999ns);
  // The hook runs just before the send call, so the call spans 3500 us and after reads 2000 + 3500
  // = 5500 (5'500'999 ns truncated).
  platform::faults::before_call(FaultKind::socket_send, 1,
                                [] { platform::test_hooks::advance_clock(std::chrono::microseconds(3500)); });
  const CallRecord record = send_bounded(socket, kInitialRequest, 1s, kSessionStart);
  EXPECT_EQ(record.before_us, 2000u);
  EXPECT_EQ(record.after_us, 5500u);
  EXPECT_EQ(record.returned, 4);
}

TEST_F(ClosePlcSocket, ReportsWhatClosingShowed) {
  start();
  struct Case {
    std::function<void()> plan;
    std::function<CloseFacts(std::uint64_t resource)> facts;
  };
  // Each case fails one step of closing and builds the expected facts for the socket's identifier.
  // An unreadable pending count leaves unread empty. A failed shutdown clears the shutdown flag. A
  // failed close records -1 with its number and no release.
  const std::vector<Case> cases = {
      {[] {}, [](std::uint64_t id) { return released(id, 0); }},
      {[] { fail_call(FaultKind::socket_pending, 1, kPlanned); },
       [](std::uint64_t id) { return released(id, std::nullopt); }},
      {[] { fail_call(FaultKind::socket_shutdown, 1, kPlanned); },
       [](std::uint64_t id) { return released(id, 0, false); }},
      {[] { fail_call(FaultKind::socket_close, 1, kPlanned); },
       [](std::uint64_t id) { return CloseFacts{true, -1, kPlanned, false, 0, id}; }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto socket = connected();
    // The identifier is read before the socket is moved into close_plc_socket.
    const std::uint64_t id = platform::socket_identifier(socket);
    // Resetting after connecting aims the planned failure at the close sequence rather than the
    // connect.
    platform::faults::reset();
    cases[i].plan();
    EXPECT_EQ(close_plc_socket(std::move(socket)), cases[i].facts(id));
    EXPECT_EQ(platform::faults::calls(FaultKind::socket_close), 1u);  // closed exactly once, whatever happened
    // Whichever step failed, the fake still sees the connection closed by its peer.
    EXPECT_EQ(end_seen_by_fake(i), ConnectionEnd::closed_by_peer);
  }
}

}  // namespace
}  // namespace kestrane::exchange
