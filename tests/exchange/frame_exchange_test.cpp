#include "exchange/frame_exchange.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checked_request.h"
#include "exchange/plc_socket.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "plc_fixture.h"
#include "support/fake_plc/posix_socket.h"
#include "support/long_wait_notice.h"
#include "support/test_hex.h"
#include "support/test_text.h"
#include "util/json_record.h"

namespace kestrane::exchange {
namespace {

using namespace std::chrono_literals;
using platform::FaultKind;
using platform::faults::fail_call;
using test_support::FakeFrameKind;
using test_support::FakePlcFault;
using test_support::FakePlcRecord;
using test_support::FakeRequest;
using test_support::RequestFault;

// The call time of an exchange the fake answers: none runs out while it does.
constexpr std::chrono::milliseconds kPatience = test_support::kPeerPatience;

constexpr std::int32_t kPlannedFrames = 10055;  // what the injected failures report
constexpr auto kTimedOut = static_cast<std::int32_t>(platform::winsock_error::timed_out);
constexpr auto kReset = static_cast<std::int32_t>(platform::winsock_error::connection_reset);

const FakeRequest kInitial{};
const FakeRequest kCpu{FakeFrameKind::cpu};                                  // 53 bytes; answered by 77
const FakeRequest kReadX{FakeFrameKind::read_X, 1, 0, 16, 0, 0};             // 73; 55
const FakeRequest kClock{FakeFrameKind::read_clock, 1, 0, 0, 0, 0};          // 51; 131
const FakeRequest kWriteD{FakeFrameKind::write_word_D, 1, 0, 0, 1, 0x1234};  // 87; 53

std::size_t length_of(const FakeRequest& request) { return test_support::build_request(request).size(); }

// The observation as the journal would store it, so a mismatch reads plainly.
std::string text(const Observation& observation) {
  return test_support::text_of(util::serialize_record_bytes(observation));
}

std::string first_bytes(const std::string& hex, std::size_t count) { return hex.substr(0, 2 * count); }

std::string with_byte(std::string hex, std::size_t at, const std::string& byte_hex) {
  return hex.replace(2 * at, 2, byte_hex);
}

// What the receive side of one exchange is expected to show.
struct Received {
  std::vector<CallRecord> calls;
  std::string rx_hex;
  std::optional<std::string> fault;
  std::optional<std::int32_t> native_error;
  bool rx_complete = false;
  bool outcome_known = false;
};

Received clean(std::vector<CallRecord> calls, std::string rx_hex) {
  return {std::move(calls), std::move(rx_hex), std::nullopt, std::nullopt, true, true};
}

Received faulted(std::vector<CallRecord> calls, std::string rx_hex, std::string fault,
                 std::optional<std::int32_t> native_error = std::nullopt) {
  return {std::move(calls), std::move(rx_hex), std::move(fault), native_error, false, false};
}

// The observation of an exchange whose one send call took the whole request.
Observation expected(const FakeRequest& request, const Received& received) {
  const std::size_t length = length_of(request);
  Observation observation;
  observation.tx_len = length;
  observation.tx_accepted = length;
  observation.send_calls = {made(length, static_cast<std::int64_t>(length))};
  observation.recv_calls = received.calls;
  observation.rx_hex = received.rx_hex;
  observation.rx_complete = received.rx_complete;
  observation.outcome_known = received.outcome_known;
  observation.fault = received.fault;
  observation.native_error = received.native_error;
  return observation;
}

// `count` receive calls that get one byte each, made with `from` bytes of a
// `target` received: each asks for the room still left before the target.
void add_one_byte_calls(std::vector<CallRecord>& calls, std::size_t from, std::size_t target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) calls.push_back(made(target - from - i, 1));
}

// The observation with every call time zeroed, for cases whose clock steps are
// part of the plan rather than of what is checked.
Observation without_times(Observation observation) {
  for (auto* calls : {&observation.send_calls, &observation.recv_calls}) {
    for (auto& call : *calls) call.before_us = call.after_us = 0;
  }
  return observation;
}

struct Exchanged {
  Observation observation;
  CloseFacts close;
  std::uint64_t socket_id = 0;
};

class FrameExchange : public PlcTest {
 protected:
  // On a new connection to the fake: `plan` the seam's faults, exchange
  // `request` with `call_time` for each call, then close the socket the way
  // the step execution would, once `before_close` has run.
  Exchanged exchange(const FakeRequest& request, std::chrono::nanoseconds call_time,
                     const std::function<void()>& plan = {}, const std::function<void()>& before_close = {}) {
    PlcSocket socket(connected());
    const std::uint64_t id = platform::socket_identifier(socket.socket);
    platform::faults::reset();
    if (plan) plan();
    Observation observation = [&] {
      const test_support::LongWaitNotice notice(plc_->name() + " to answer or end the stream");
      return exchange_frame(socket, checked(request), window(call_time));
    }();
    EXPECT_EQ(platform::faults::calls(FaultKind::socket_close), 0u);  // the exchange leaves the socket open
    if (before_close) before_close();
    platform::faults::reset();
    return {std::move(observation), close_plc_socket(std::move(socket.socket)), id};
  }

  // Whether `request` reached the fake on its `index`-th connection, whole and once.
  bool fake_saw_once(std::size_t index, const FakeRequest& request) const {
    const std::string hex = test_support::hex_of(test_support::build_request(request));
    plc_->wait_until(
        [&](const FakePlcRecord& r) { return r.connections.size() > index && !r.connections[index].frames.empty(); });
    const auto frames = plc_->record().connections[index].frames;
    return frames.size() == 1 && frames[0].request_hex == hex;
  }
};

// Each fault of the fake PLC, played on the one request of its own connection.
TEST_F(FrameExchange, EachPlcFaultEndsInTheObservationItShould) {
  const std::string cpu = success_hex(kCpu);
  const std::string read_x = success_hex(kReadX);
  const std::string initial = success_hex(kInitial);
  struct Row {
    std::string name;
    FakePlcFault fault;
    FakeRequest request;
    std::chrono::milliseconds call_time;
    Received want;
    std::optional<std::uint64_t> unread_at_close;
    bool shutdown_at_close = true;
    // The seam's clock moved on at a call, so that one call waits long and a later one briefly.
    std::function<void()> plan = {};
  };
  // The receives after the first get `left`, in which a silence ends: the
  // clock moves on as the first is made, its own timeout already set.
  const auto later_receives_get = [](std::chrono::milliseconds left) {
    return [left] {
      platform::faults::before_call(FaultKind::socket_receive, 1,
                                    [left] { platform::test_hooks::advance_clock(kPatience - left); });
    };
  };
  const std::vector<Row> rows = {
      {"answered", {RequestFault::none}, kCpu, kPatience, clean({made(21, 21), made(56, 56)}, cpu), 0},
      {"initial answered", {RequestFault::none}, kInitial, kPatience, clean({made(28, 28)}, initial), 0},
      {"silence",
       {RequestFault::silence},
       kCpu,
       200ms,
       faulted({made(21, -1, kTimedOut)}, "", "NATIVE_RECV_FAILED_OR_TIMEOUT", kTimedOut),
       0},
      {"partial then silence",
       {RequestFault::partial_then_silence, 10},
       kCpu,
       kPatience,
       faulted({made(21, 10), made(11, -1, kTimedOut)}, first_bytes(cpu, 10), "NATIVE_RECV_FAILED_OR_TIMEOUT",
               kTimedOut),
       0,
       true,
       later_receives_get(200ms)},
      {"partial then close",
       {RequestFault::partial_then_close, 30},
       kCpu,
       kPatience,
       faulted({made(21, 21), made(56, 9), made(47, 0)}, first_bytes(cpu, 30), "RAW_EOF"),
       0},
      {"reset",
       {RequestFault::reset},
       kCpu,
       kPatience,
       faulted({made(21, -1, kReset)}, "", "NATIVE_RECV_FAILED_OR_TIMEOUT", kReset),
       0,
       false},
      {"wrong prefix",
       {RequestFault::wrong_prefix},
       kCpu,
       kPatience,
       faulted({made(21, 21)}, first_bytes(with_byte(cpu, 1, "00"), 21), "RX_PREFIX_MISMATCH"),
       56},
      {"initial wrong prefix",
       {RequestFault::wrong_prefix},
       kInitial,
       kPatience,
       faulted({made(28, 28)}, with_byte(initial, 3, "fe"), "RX_PREFIX_MISMATCH"),
       0},
      {"wrong sequence",
       {RequestFault::wrong_sequence},
       kReadX,
       kPatience,
       faulted({made(21, 21)}, first_bytes(with_byte(read_x, 2, "02"), 21), "RX_SEQUENCE_MISMATCH"),
       34},
      {"over the profile length",
       {RequestFault::over_length},
       kCpu,
       kPatience,
       faulted({made(21, 21)}, first_bytes(with_byte(cpu, 19, "3a"), 21), "RX_LENGTH_OVER_PROFILE_MAX"),
       58},
      {"shorter but well framed",
       {RequestFault::short_framed},
       kCpu,
       kPatience,
       clean({made(21, 21), made(54, 54)}, first_bytes(with_byte(cpu, 19, "36"), 75)),
       0},
      {"extra bytes in the same send",
       {RequestFault::extra_bytes, 1},
       kCpu,
       kPatience,
       {{made(21, 21), made(56, 56)}, cpu, "RX_TRAILING_BYTES_AFTER_COMPLETE_FRAME", std::nullopt, true, false},
       1},
      {"slow", {RequestFault::slow, std::nullopt, 100}, kCpu, kPatience, clean({made(21, 21), made(56, 56)}, cpu), 0},
      {"slower than the call may wait",
       {RequestFault::slow, std::nullopt, 60'000},
       kCpu,
       20ms,
       faulted({made(21, -1, kTimedOut)}, "", "NATIVE_RECV_FAILED_OR_TIMEOUT", kTimedOut),
       0},
  };
  test_support::FakePlcScript script;
  for (std::size_t i = 0; i < rows.size(); ++i) test_support::set_request_fault(script, i, 0, rows[i].fault);
  start(script);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    platform::test_hooks::drive_clock(kSessionStart);  // a plan may have moved it on
    const Exchanged run = exchange(row.request, row.call_time, row.plan);
    EXPECT_EQ(text(without_times(run.observation)), text(expected(row.request, row.want)));
    EXPECT_EQ(run.close, released(run.socket_id, row.unread_at_close, row.shutdown_at_close));
    EXPECT_TRUE(fake_saw_once(i, row.request));
  }
}

TEST_F(FrameExchange, BytesTheFakeSendsAfterACleanExchangeWaitUnreadAtClose) {
  test_support::FakePlcScript script;
  test_support::set_request_fault(script, 0, 0, {RequestFault::unsolicited_later, 3, 1});
  start(script);
  // The fake records the bytes once they are in the socket's receive queue.
  const auto arrived = [&] {
    plc_->wait_until([](const FakePlcRecord& r) {
      return r.connections.size() == 1 && r.connections[0].frames.size() == 1 &&
             !r.connections[0].frames[0].unsolicited_hex.empty();
    });
    EXPECT_EQ(plc_->record().connections[0].frames[0].unsolicited_hex, "eeeeee");
  };
  const Exchanged run = exchange(kCpu, kPatience, {}, arrived);
  EXPECT_EQ(text(run.observation), text(expected(kCpu, clean({made(21, 21), made(56, 56)}, success_hex(kCpu)))));
  EXPECT_EQ(run.close, released(run.socket_id, 3));
}

// A timeout in force on the socket is not set again; one that changed, or
// whose setting failed, is.
TEST_F(FrameExchange, ATimeoutIsSetOnlyWhenItIsNotTheOneInForce) {
  start();
  PlcSocket socket(connected());
  Observation observation;
  const auto options_set_by = [&](std::chrono::nanoseconds call_time, const std::function<void()>& plan = {}) {
    platform::faults::reset();
    if (plan) plan();
    observation = exchange_frame(socket, checked(kCpu), window(call_time));
    return platform::faults::calls(FaultKind::socket_option);
  };
  EXPECT_EQ(options_set_by(kPatience), 2u) << "the send timeout, and the receive timeout once for both receives";
  EXPECT_TRUE(observation.ends_clean()) << text(observation);
  EXPECT_EQ(options_set_by(kPatience), 0u);
  EXPECT_TRUE(observation.ends_clean()) << text(observation);
  EXPECT_EQ(options_set_by(kPatience / 2), 2u);
  EXPECT_TRUE(observation.ends_clean()) << text(observation);
  // The receive timeout fails to be set, so the response stays unread; what
  // the socket then holds is unknown, and the next receive sets it again.
  EXPECT_EQ(options_set_by(kPatience / 4, [] { fail_call(FaultKind::socket_option, 2, kPlannedFrames); }), 2u);
  EXPECT_EQ(observation.fault, "EXCHANGE_DEADLINE_OR_SETUP_BEFORE_RECV");
  EXPECT_EQ(options_set_by(kPatience / 4), 1u);
}

// The fake closes each connection as soon as it has accepted it. The test
// waits for that close, and later for the reset that answers the request, so
// that what the socket has seen is certain.
TEST_F(FrameExchange, APlcThatClosesOnAcceptEndsTheStream) {
  test_support::FakePlcScript script;
  test_support::set_accept_fault(script, 0, test_support::AcceptFault::close);
  start(script);
  PlcSocket socket(connected());
  const int descriptor = static_cast<int>(platform::socket_identifier(socket.socket));
  test_support::wait_for_stream_end(descriptor);
  const Observation observation = exchange_frame(socket, checked(kCpu), window(kPatience));
  EXPECT_EQ(text(observation), text(expected(kCpu, faulted({made(21, 0)}, "", "RAW_EOF"))));
  test_support::wait_for_hang_up(descriptor);
  const std::uint64_t id = platform::socket_identifier(socket.socket);
  EXPECT_EQ(close_plc_socket(std::move(socket.socket)), released(id, 0, false));
  EXPECT_EQ(plc_->record().connections.at(0).frames.size(), 0u);
}

// The fake sends each byte only once the one before has been read, so every
// receive call gets exactly one.
TEST_F(FrameExchange, AOneByteDribbleCompletesWithinTheCallCap) {
  test_support::FakePlcScript script;
  test_support::set_request_fault(script, 0, 0, {RequestFault::dribble});
  start(script);
  std::vector<CallRecord> calls;
  add_one_byte_calls(calls, 0, 21, 21);
  add_one_byte_calls(calls, 21, 55, 34);
  const Exchanged run = exchange(kReadX, kPatience);
  EXPECT_EQ(run.observation.recv_calls.size(), 55u);
  EXPECT_EQ(text(run.observation), text(expected(kReadX, clean(calls, success_hex(kReadX)))));
  EXPECT_EQ(run.close, released(run.socket_id, 0));
}

// 131 bytes one at a time need more than 64 calls. The fake dribbles only 64
// and then falls silent, so nothing is left unread at close.
TEST_F(FrameExchange, AOneByteDribbleOfTheClockReadHitsTheReceiveCallCap) {
  test_support::FakePlcScript script;
  test_support::set_request_fault(script, 0, 0, {RequestFault::dribble, 64});
  start(script);
  std::vector<CallRecord> calls;
  add_one_byte_calls(calls, 0, 21, 21);
  add_one_byte_calls(calls, 21, 131, 43);
  const Exchanged run = exchange(kClock, kPatience);
  EXPECT_EQ(run.observation.recv_calls.size(), 64u);
  EXPECT_EQ(text(run.observation),
            text(expected(kClock, faulted(calls, first_bytes(success_hex(kClock), 64), "RECV_CALL_CAP_REACHED"))));
  EXPECT_EQ(run.close, released(run.socket_id, 0));
}

// Receive-side faults no real PLC can make, through the seam.
TEST_F(FrameExchange, ReceiveSideSeamFaultsEndInTheirObservations) {
  start();
  const std::string cpu = success_hex(kCpu);
  struct Row {
    std::string name;
    std::function<void()> plan;
    Received want;
  };
  const std::vector<Row> rows = {
      {"receive timeout not set", [] { fail_call(FaultKind::socket_option, 2, kPlannedFrames); },
       faulted({not_made(21, kPlannedFrames)}, "", "EXCHANGE_DEADLINE_OR_SETUP_BEFORE_RECV", kPlannedFrames)},
      {"receive returns more than asked", [] { platform::faults::replace_count(FaultKind::socket_receive, 1, 22); },
       faulted({made(21, 22)}, "", "EXCESS_RECV_COUNT")},
      {"receive fails", [] { fail_call(FaultKind::socket_receive, 2, kPlannedFrames); },
       faulted({made(21, 21), made(56, -1, kPlannedFrames)}, first_bytes(cpu, 21), "NATIVE_RECV_FAILED_OR_TIMEOUT",
               kPlannedFrames)},
      {"pending-byte query fails",
       [] { fail_call(FaultKind::socket_pending, 1, kPlannedFrames); },
       {{made(21, 21), made(56, 56)}, cpu, "RX_PENDING_QUERY_FAILED", kPlannedFrames, true, false}},
      {"no time left for the receive",
       // The send takes all but half a millisecond of the call time.
       [] {
         platform::faults::before_call(FaultKind::socket_send, 1,
                                       [] { platform::test_hooks::advance_clock(kPatience - 500us); });
       },
       faulted({not_made(21)}, "", "EXCHANGE_DEADLINE_OR_SETUP_BEFORE_RECV")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::test_hooks::drive_clock(kSessionStart);  // a plan may have moved it on
    const Exchanged run = exchange(kCpu, kPatience, row.plan);
    EXPECT_EQ(text(without_times(run.observation)), text(expected(kCpu, row.want)));
  }
}

// Send-side faults, through the seam: nothing is received after any of them.
TEST_F(FrameExchange, SendSideFaultsEndTheExchangeBeforeAnyReceive) {
  start();
  const std::size_t length = length_of(kCpu);
  const auto sent = [&](std::vector<CallRecord> calls, std::optional<std::uint64_t> accepted, std::string fault,
                        std::optional<std::int32_t> native_error = std::nullopt) {
    Observation observation;
    observation.tx_len = length;
    observation.tx_accepted = accepted;
    observation.send_calls = std::move(calls);
    observation.fault = std::move(fault);
    observation.native_error = native_error;
    return observation;
  };
  struct Row {
    std::string name;
    std::chrono::nanoseconds call_time;
    std::function<void()> plan;
    Observation want;
  };
  const std::vector<Row> rows = {
      {"no whole millisecond left",
       999'999ns,
       {},
       sent({not_made(length)}, 0, "EXCHANGE_DEADLINE_OR_SETUP_BEFORE_SEND")},
      {"send timeout not set", 1s, [] { fail_call(FaultKind::socket_option, 1, kPlannedFrames); },
       sent({not_made(length, kPlannedFrames)}, 0, "EXCHANGE_DEADLINE_OR_SETUP_BEFORE_SEND", kPlannedFrames)},
      {"send fails once made", 1s, [] { fail_call(FaultKind::socket_send, 1, kPlannedFrames); },
       sent({made(length, -1, kPlannedFrames)}, std::nullopt, "NATIVE_SEND_FAILED", kPlannedFrames)},
      {"send accepts nothing", 1s, [] { platform::faults::replace_count(FaultKind::socket_send, 1, 0); },
       sent({made(length, 0)}, 0, "ZERO_OR_EXCESS_SEND_COUNT")},
      {"send accepts more than offered", 1s,
       [&] { platform::faults::replace_count(FaultKind::socket_send, 1, length + 1); },
       sent({made(length, static_cast<std::int64_t>(length) + 1)}, 0, "ZERO_OR_EXCESS_SEND_COUNT")},
      {"a short send, then one that fails", 1s,
       [] {
         platform::faults::shorten_transfer(FaultKind::socket_send, 1, 50);
         fail_call(FaultKind::socket_send, 2, kPlannedFrames);
       },
       sent({made(length, 50), made(length - 50, -1, kPlannedFrames)}, std::nullopt, "NATIVE_SEND_FAILED",
            kPlannedFrames)},
      {"a short send, then no time", 1s,
       [] {
         platform::faults::shorten_transfer(FaultKind::socket_send, 1, 50);
         platform::faults::before_call(FaultKind::socket_send, 1, [] { platform::test_hooks::advance_clock(1s); });
       },
       sent({made(length, 50), not_made(length - 50)}, 50, "EXCHANGE_DEADLINE_OR_SETUP_BEFORE_SEND")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Exchanged run = exchange(kCpu, row.call_time, row.plan);
    EXPECT_EQ(text(without_times(run.observation)), text(row.want));
  }
}

TEST_F(FrameExchange, ShortSendsContinueUpToTheSendCallCap) {
  start();
  const auto one_byte_sends = [](std::size_t count) {
    return [count] {
      for (std::uint64_t n = 1; n <= count; ++n) platform::faults::shorten_transfer(FaultKind::socket_send, n, 1);
    };
  };
  // 53 calls of one byte each: the frame arrives whole and is answered.
  const Exchanged cpu = exchange(kCpu, kPatience, one_byte_sends(53));
  EXPECT_EQ(cpu.observation.send_calls.size(), 53u);
  EXPECT_EQ(cpu.observation.send_calls.back(), made(1, 1));
  EXPECT_TRUE(cpu.observation.ends_clean());
  EXPECT_TRUE(fake_saw_once(0, kCpu));

  // 87 bytes at one a call need more than 64 calls: the frame never leaves whole.
  const Exchanged write = exchange(kWriteD, kPatience, one_byte_sends(64));
  std::vector<CallRecord> calls;
  for (std::size_t i = 0; i < 64; ++i) calls.push_back(made(87 - i, 1));
  Observation want;
  want.tx_len = 87;
  want.tx_accepted = 64;
  want.send_calls = calls;
  want.fault = "SEND_CALL_CAP_REACHED";
  EXPECT_EQ(text(write.observation), text(want));
  // What reached the fake was never a whole frame, so nothing was written.
  ASSERT_EQ(end_seen_by_fake(1), test_support::ConnectionEnd::closed_by_peer);
  const auto record = plc_->record();
  EXPECT_EQ(record.connections[1].frames.size(), 0u);
  EXPECT_EQ(record.connections[1].unframed_hex.size(), 2u * 64);
  EXPECT_EQ(record.memory.d, (std::vector<std::uint16_t>{0, 0, 0}));
}

TEST_F(FrameExchange, CallTimesCountFromTheSessionStart) {
  start();
  const Exchanged run = exchange(kInitial, kPatience, [] {
    platform::test_hooks::advance_clock(7ms);
    platform::faults::before_call(FaultKind::socket_receive, 1, [] { platform::test_hooks::advance_clock(2ms); });
  });
  EXPECT_EQ(run.observation.send_calls.at(0).before_us, 7000u);
  EXPECT_EQ(run.observation.recv_calls.at(0).before_us, 7000u);
  EXPECT_EQ(run.observation.recv_calls.at(0).after_us, 9000u);
}

}  // namespace
}  // namespace kestrane::exchange
