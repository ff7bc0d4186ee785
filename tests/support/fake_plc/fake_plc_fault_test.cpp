/*
 * Tests the fake PLC end to end over real sockets, with a raw client that sends request frames and
 * reads back exactly what arrives. Each test writes a FakePlcScript, starts the fake through the
 * fixture, connects one or more clients, and then checks two things: the bytes on the wire and the
 * record the fake keeps of each connection, its frames, its memory and how it ended. Request
 * faults are keyed by connection index and frame index, so a test's connections must open in the
 * order its script expects. A test calls wait_until before reading the record whenever the fake
 * still has to catch up with the client.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_plc/fake_plc.h"
#include "support/fake_plc/raw_plc_client.h"
#include "support/test_hex.h"

namespace kestrane::test_support {
namespace {

using namespace std::chrono_literals;
using Kind = FakeFrameKind;
using Stream = RawPlcClient::Stream;

// The default request is the initial frame, whose sequence the recorder reports as absent rather
// than 0.
const FakeRequest kInitial{};
const FakeRequest kCpu{Kind::cpu};

// How long the client listens to show that nothing more comes.
constexpr std::chrono::milliseconds kSilence = 250ms;

// Reads sixteen M points, one response word, from `start`.
FakeRequest read_m(std::uint8_t sequence, std::uint32_t start) { return {Kind::read_M, sequence, start, 16, 0, 0}; }
// Sets M point `index` to 1.
FakeRequest write_m(std::uint8_t sequence, std::uint32_t index) {
  return {Kind::write_bit_M, sequence, 0, 0, index, 1};
}

// The fixture owns the fake. Calling start again replaces plc_ and destroys the previous fake,
// which is how one test runs several listener modes in turn.
class FakePlcTest : public ::testing::Test {
 protected:
  // On a failed start the failure is reported to the test, but the result is still moved into
  // plc_.
  FakePlc& start(FakePlcScript script = {}) {
    auto started = FakePlc::start(std::move(script));
    if (!started) ADD_FAILURE() << started.error();
    plc_ = std::move(*started);
    return *plc_;
  }

  // Always aims at the fake most recently started, so start must run first.
  util::Result<RawPlcClient, int> connect(std::chrono::milliseconds timeout = kPeerPatience) {
    return RawPlcClient::connect(plc_->address(), plc_->port(), timeout);
  }

  // Sends the request and receives its whole successful response.
  static util::Bytes exchange(RawPlcClient& client, const FakeRequest& request) {
    EXPECT_TRUE(client.send(build_request(request)));
    // Asks for exactly the success length. Stream::data then means the whole response came, and
    // anything the fake sends beyond it stays pending.
    const auto received = client.receive(success_response_length(request), kPeerPatience);
    EXPECT_EQ(received.end, Stream::data) << static_cast<int>(request.kind);
    return received.bytes;
  }

  std::unique_ptr<FakePlc> plc_;
};

// One connection runs every request kind in turn. The memory checks show that the writes persist
// and that the reads after them see the new values.
TEST_F(FakePlcTest, ServesAnOperationKeepsMemoryAndRecordsIt) {
  FakePlcScript script;
  // The first member is X: the read_X response ends a5 00, the little-endian 0x00a5.
  script.memory = FakePlcMemory{0x00a5, 0, 0, {0, 0, 0}};
  auto& plc = start(script);
  auto client = connect();
  ASSERT_TRUE(client);

  const std::vector<FakeRequest> requests = {
      kInitial,
      kCpu,
      read_m(1, 32),
      write_m(2, 37),
      read_m(3, 32),
      {Kind::write_word_D, 4, 0, 0, 1, 0xbeef},
      {Kind::read_D, 5, 0, 3, 0, 0},
      {Kind::write_bit_Y, 6, 0, 0, 1, 1},
      {Kind::read_Y, 7, 0, 16, 0, 0},
      {Kind::read_X, 8, 0, 16, 0, 0},
      {Kind::read_clock, 9, 0, 0, 0, 0},
  };
  std::vector<std::string> responses;
  for (const auto& request : requests) responses.push_back(hex_of(exchange(*client, request)));

  EXPECT_EQ(responses[0].substr(0, 8), "da0000ff");
  // The M32-M47 word is its bits in little-endian order. After M37 is written, bit 5 makes 0x0020,
  // which is sent as "2000". D reads 0, 0xbeef, 0, and Y with bit 1 set reads 0x0002, sent as
  // "0200".
  EXPECT_EQ(responses[2].substr(responses[2].size() - 4), "0000");  // M32-M47 before the write
  EXPECT_EQ(responses[4].substr(responses[4].size() - 4), "2000");  // M37 after it
  EXPECT_EQ(responses[6].substr(responses[6].size() - 12), "0000efbe0000");
  EXPECT_EQ(responses[8].substr(responses[8].size() - 4), "0200");
  EXPECT_EQ(responses[9].substr(responses[9].size() - 4), "a500");
  EXPECT_EQ(client->pending(), 0u);
  client->close();
  // The record is only final once the fake has seen the close, so the test waits for the end
  // rather than reading it at once.
  plc.wait_until([](const FakePlcRecord& r) { return r.connections.at(0).end.has_value(); });

  const auto record = plc.record();
  EXPECT_EQ(record.address, kPlcAddress);
  EXPECT_EQ(record.port, plc.port());
  ASSERT_EQ(record.connections.size(), 1u);
  const auto& connection = record.connections[0];
  EXPECT_EQ(connection.end, ConnectionEnd::closed_by_peer);
  EXPECT_EQ(connection.unframed_hex, "");
  ASSERT_EQ(connection.frames.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& frame = connection.frames[i];
    EXPECT_EQ(frame.request_hex, hex_of(build_request(requests[i])));
    EXPECT_EQ(frame.kind, requests[i].kind);
    EXPECT_EQ(frame.sequence, i == 0 ? std::nullopt : std::optional<std::uint8_t>(requests[i].sequence));
    EXPECT_EQ(frame.fault, RequestFault::none);
    EXPECT_EQ(frame.response_hex, responses[i]);
  }
  EXPECT_EQ(record.memory.m, std::uint64_t{1} << 37);
  EXPECT_EQ(record.memory.y, 0x0002);
  EXPECT_EQ(record.memory.d, (std::vector<std::uint16_t>{0, 0xbeef, 0}));
  EXPECT_EQ(count_frames(record, Kind::write_bit_M), 1u);
}

// Each request fault, played on the cpu frame after a normal initial one.
TEST_F(FakePlcTest, EachRequestFaultDoesWhatItSays) {
  // The cpu response is 77 bytes, and each case below is derived from it.
  const util::Bytes success = success_response(kCpu, build_request(kCpu), FakePlcMemory{});
  const auto changed = [&](std::size_t at, std::uint8_t value) {
    util::Bytes bytes = success;
    bytes[at] = value;
    return bytes;
  };
  // Resizes the response and can write a new count into byte 19. For example, 79 bytes with count
  // 58 (79 - 21) is longer yet still well framed. With no count, the old one stays, so the added
  // bytes lie past the framed end.
  const auto resized = [&](std::size_t size, std::uint8_t fill, std::optional<std::uint8_t> count) {
    util::Bytes bytes = success;
    bytes.resize(size, fill);
    if (count) bytes[19] = *count;
    return bytes;
  };
  // The first `count` bytes of the success response, which is what the partial faults send.
  const auto first = [&](std::size_t count) {
    const auto head = util::ByteView(success).first(count);
    return util::Bytes(head.begin(), head.end());
  };

  struct Case {
    FakePlcFault fault;
    util::Bytes received;                    // all that arrives
    Stream end;                              // and then
    std::optional<ConnectionEnd> fake_ends;  // how the fake ended the connection, if it did
  };
  // wrong_prefix changes byte 1 from 01. wrong_sequence changes byte 2 from the cpu frame's 00.
  // extra_bytes keeps count 56 and appends two 0xee bytes.
  const std::vector<Case> cases = {
      {{RequestFault::none}, success, Stream::timed_out, std::nullopt},
      {{RequestFault::silence}, {}, Stream::timed_out, std::nullopt},
      {{RequestFault::partial_then_silence, 10}, first(10), Stream::timed_out, std::nullopt},
      {{RequestFault::partial_then_close, 30}, first(30), Stream::eof, ConnectionEnd::closed},
      {{RequestFault::reset}, {}, Stream::reset, ConnectionEnd::reset},
      {{RequestFault::wrong_prefix}, changed(1, 0x00), Stream::timed_out, std::nullopt},
      {{RequestFault::wrong_sequence}, changed(2, 0x01), Stream::timed_out, std::nullopt},
      {{RequestFault::over_length}, resized(79, 0x00, 58), Stream::timed_out, std::nullopt},
      {{RequestFault::short_framed}, resized(75, 0x00, 54), Stream::timed_out, std::nullopt},
      {{RequestFault::extra_bytes, 2}, resized(79, 0xee, std::nullopt), Stream::timed_out, std::nullopt},
      {{RequestFault::slow, std::nullopt, 100}, success, Stream::timed_out, std::nullopt},
  };
  FakePlcScript script;
  // Case i gets connection i, and its fault sits on frame 1, the cpu frame that follows a normal
  // initial exchange.
  for (std::size_t i = 0; i < cases.size(); ++i) set_request_fault(script, i, 1, cases[i].fault);
  auto& plc = start(script);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(json_enum_names(RequestFault{})[static_cast<std::size_t>(c.fault.fault)]));
    auto client = connect();
    ASSERT_TRUE(client);
    exchange(*client, kInitial);
    ASSERT_TRUE(client->send(build_request(kCpu)));
    // Whatever it sends arrives, however long that takes; a silence after it
    // is a short wait that ends unanswered, which a slow machine only lengthens.
    const auto received = client->receive(c.received.size(), kPeerPatience);
    EXPECT_EQ(hex_of(received.bytes), hex_of(c.received));
    // A stream expected to stay open is checked with the short kSilence wait. A close or reset is
    // given full patience to arrive.
    EXPECT_EQ(client->receive_once(1, c.end == Stream::timed_out ? kSilence : kPeerPatience).end, c.end);
    // Only connections that the fake itself ended are waited for. The rest are still open, so
    // their end stays empty.
    if (c.fake_ends) {
      plc.wait_until([&](const FakePlcRecord& r) { return r.connections.at(i).end.has_value(); });
    }
    const auto record = plc.record().connections.at(i);
    EXPECT_EQ(record.end, c.fake_ends);
    ASSERT_EQ(record.frames.size(), 2u);
    EXPECT_EQ(record.frames[1].fault, c.fault.fault);
    EXPECT_EQ(record.frames[1].response_hex, hex_of(c.received));
  }
}

// A silence begun by one frame also swallows the answer to every later frame on that connection.
// The later frames are still recorded, with the fault silence and an empty response.
TEST_F(FakePlcTest, SilenceLastsForTheRestOfTheConnection) {
  FakePlcScript script;
  set_request_fault(script, 0, 1, {RequestFault::partial_then_silence, 4});
  auto& plc = start(script);
  auto client = connect();
  ASSERT_TRUE(client);
  exchange(*client, kInitial);
  ASSERT_TRUE(client->send(build_request(kCpu)));
  EXPECT_EQ(client->receive(4, kPeerPatience).bytes.size(), 4u);
  // Four bytes came, and then nothing more within kSilence.
  EXPECT_EQ(client->receive(1, kSilence).end, Stream::timed_out);
  ASSERT_TRUE(client->send(build_request(read_m(1, 0))));
  EXPECT_EQ(client->receive(1, kSilence).end, Stream::timed_out);
  plc.wait_until([](const FakePlcRecord& r) { return r.connections.at(0).frames.size() >= 3; });
  const auto frame = plc.record().connections[0].frames[2];
  EXPECT_EQ(frame.kind, Kind::read_M);
  EXPECT_EQ(frame.fault, RequestFault::silence);
  EXPECT_EQ(frame.response_hex, "");
}

// The client reads with room for the whole response, yet each call gets one
// byte: the fake sends the next only once the client has read the one before.
TEST_F(FakePlcTest, ADribbleArrivesOneByteAtATime) {
  // Connection 0 dribbles its whole initial response. Connection 1 dribbles only the first 5 bytes
  // and then goes silent.
  FakePlcScript script;
  set_request_fault(script, 0, 0, {RequestFault::dribble});
  set_request_fault(script, 1, 0, {RequestFault::dribble, 5});
  start(script);
  const util::Bytes success = success_response(kInitial, build_request(kInitial), FakePlcMemory{});
  // The receive loop runs once per expected byte, and every call must return exactly one byte even
  // though 64 would fit.
  for (const std::size_t expected : {success.size(), std::size_t{5}}) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(build_request(kInitial)));
    util::Bytes received;
    for (std::size_t call = 0; call < expected; ++call) {
      const auto part = client->receive_once(64, kPeerPatience);
      ASSERT_EQ(part.bytes.size(), 1u) << "call " << call;
      received.push_back(part.bytes[0]);
    }
    EXPECT_EQ(hex_of(received), hex_of(util::ByteView(success).first(expected)));
    EXPECT_EQ(client->receive_once(64, kSilence).end, Stream::timed_out);
    EXPECT_EQ(client->pending(), 0u);
  }
}

// The fault sends 3 unsolicited bytes after the 28-byte initial response has been read, so pending
// is 0 right after the exchange and 3 once the record shows them.
TEST_F(FakePlcTest, UnsolicitedBytesComeOnlyAfterTheResponseWasRead) {
  FakePlcScript script;
  set_request_fault(script, 0, 0, {RequestFault::unsolicited_later, 3, 50});
  auto& plc = start(script);
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(exchange(*client, kInitial).size(), 28u);
  EXPECT_EQ(client->pending(), 0u);
  plc.wait_until([](const FakePlcRecord& r) { return !r.connections[0].frames[0].unsolicited_hex.empty(); });
  EXPECT_EQ(client->pending(), 3u);
  EXPECT_EQ(plc.record().connections[0].frames[0].unsolicited_hex, "eeeeee");
}

// Accept faults act on connections 0 and 1 before any frame is exchanged. Listener modes are then
// checked on fresh fakes: none refuses the connect, and full_queue lets the 300ms connect time
// out.
TEST_F(FakePlcTest, ConnectionFaultsAndListenerModes) {
  FakePlcScript script;
  set_accept_fault(script, 0, AcceptFault::close);
  set_accept_fault(script, 1, AcceptFault::reset);
  auto& plc = start(script);
  auto closed = connect();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->receive_once(16, kPeerPatience).end, Stream::eof);
  // The reset can overtake the client's connect, or come on its first read.
  auto reset = connect();
  if (reset) {
    EXPECT_EQ(reset->receive_once(16, kPeerPatience).end, Stream::reset);
  } else {
    EXPECT_EQ(reset.error(), ECONNRESET);
  }
  plc.wait_until([](const FakePlcRecord& r) { return r.connections.size() == 2; });
  const auto record = plc.record();
  ASSERT_EQ(record.connections.size(), 2u);
  EXPECT_EQ(record.connections[0].end, ConnectionEnd::closed);
  EXPECT_EQ(record.connections[1].end, ConnectionEnd::reset);
  EXPECT_TRUE(record.connections[0].frames.empty());

  for (const auto& [mode, error] :
       {std::pair(ListenerMode::none, ECONNREFUSED), std::pair(ListenerMode::full_queue, ETIMEDOUT)}) {
    FakePlcScript listener;
    listener.listener = mode;
    // Each start replaces the fake from the previous iteration and the accept-fault fake before
    // it.
    auto& quiet = start(listener);
    const auto attempt = connect(300ms);
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error(), error);
    EXPECT_EQ(quiet.record().listener, mode);
    EXPECT_TRUE(quiet.record().connections.empty());  // never contacted
  }
}

// The reset on frame 2, the M37 write, drops the answer only. A second connection reads M32-M47
// and finds bit 37 set, and the single write_bit_M frame in the record shows that the write was
// applied once.
TEST_F(FakePlcTest, AWriteWhoseAnswerIsLostIsStillApplied) {
  FakePlcScript script;
  set_request_fault(script, 0, 2, {RequestFault::reset});
  auto& plc = start(script);
  {
    auto client = connect();
    ASSERT_TRUE(client);
    exchange(*client, kInitial);
    exchange(*client, kCpu);
    ASSERT_TRUE(client->send(build_request(write_m(1, 37))));
    EXPECT_EQ(client->receive_once(64, kPeerPatience).end, Stream::reset);
  }
  auto client = connect();
  ASSERT_TRUE(client);
  exchange(*client, kInitial);
  exchange(*client, kCpu);
  // A read_M response is 53 bytes of head and zeros, 106 hex digits, before its one data word.
  EXPECT_EQ(hex_of(exchange(*client, read_m(1, 32))).substr(106), "2000");
  EXPECT_EQ(count_frames(plc.record(), Kind::write_bit_M), 1u);
}

TEST_F(FakePlcTest, WhatItDoesNotUnderstandIsRecordedAndHungUpOn) {
  auto& plc = start();
  util::Bytes odd_cpu = build_request(kCpu);
  // Byte 30 is a fixed byte of the cpu template. The count at byte 19 is left alone, so the frame
  // still splits cleanly, matches no template and is recorded with no kind.
  odd_cpu[30] = 0x01;
  // 0x01 is neither 5a nor 57, so these bytes never form a frame and are kept as unframed bytes.
  const std::vector<util::Bytes> sent = {odd_cpu, bytes_from_hex("0102035a")};
  for (const auto& bytes : sent) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(bytes));
    EXPECT_EQ(client->receive_once(64, kPeerPatience).end, Stream::eof);
  }
  const auto record = plc.record();
  ASSERT_EQ(record.connections.size(), 2u);
  ASSERT_EQ(record.connections[0].frames.size(), 1u);
  EXPECT_EQ(record.connections[0].frames[0].request_hex, hex_of(odd_cpu));
  EXPECT_EQ(record.connections[0].frames[0].kind, std::nullopt);
  EXPECT_EQ(record.connections[0].frames[0].response_hex, "");
  EXPECT_TRUE(record.connections[1].frames.empty());
  EXPECT_EQ(record.connections[1].unframed_hex, "0102035a");
  for (const auto& connection : record.connections) EXPECT_EQ(connection.end, ConnectionEnd::closed);
}

// The client sends nothing. Waiting for the connection to appear in the record makes sure it was
// accepted before stop ends it.
TEST_F(FakePlcTest, StoppingEndsOpenConnections) {
  auto& plc = start();
  auto client = connect();
  ASSERT_TRUE(client);
  plc.wait_until([](const FakePlcRecord& r) { return !r.connections.empty(); });
  plc.stop();
  EXPECT_EQ(client->receive_once(64, kPeerPatience).end, Stream::eof);
  EXPECT_EQ(plc.record().connections[0].end, ConnectionEnd::stopped);
}

}  // namespace
}  // namespace kestrane::test_support
