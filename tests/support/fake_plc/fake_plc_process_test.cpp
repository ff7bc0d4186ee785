/*
 * Tests FakePlcProcess end to end. One script resets the first accepted connection and plays a
 * wrong sequence on the fourth request of the second; the test drives both with the raw client and
 * checks the live record, the final record after stop and the memory the write changed. A second
 * test shows that a script with two D words makes start fail with the program's exit code 2.
 */
#include "support/fake_plc/fake_plc_process.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_plc/raw_plc_client.h"
#include "support/test_hex.h"

namespace kestrane::test_support {
namespace {

using namespace std::chrono_literals;

TEST(FakePlcProcess, RunsAScriptAndReportsWhatItSaw) {
  FakePlcScript script;
  script.memory = FakePlcMemory{0, 0, 0, {7, 0, 0}};
  // Connection 0 is reset on accept, so the first connect can succeed while its first read sees
  // the reset.
  set_accept_fault(script, 0, AcceptFault::reset);
  set_request_fault(script, 1, 3, {RequestFault::wrong_sequence});
  auto process = FakePlcProcess::start(script);
  ASSERT_TRUE(process) << process.error();
  const std::uint16_t port = (*process)->port();

  auto refused = RawPlcClient::connect(kPlcAddress, port, kPeerPatience);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->receive_once(16, kPeerPatience).end, RawPlcClient::Stream::reset);

  auto client = RawPlcClient::connect(kPlcAddress, port, kPeerPatience);
  ASSERT_TRUE(client);
  // The initial frame, a cpu frame, a write and a read of D0-D2; the write puts 0x1234 into D1, as
  // the final memory check shows.
  const std::vector<FakeRequest> requests = {{},
                                             {FakeFrameKind::cpu},
                                             {FakeFrameKind::write_word_D, 1, 0, 0, 1, 0x1234},
                                             {FakeFrameKind::read_D, 2, 0, 3, 0, 0}};
  util::Bytes last;
  for (const auto& request : requests) {
    ASSERT_TRUE(client->send(build_request(request)));
    last = client->receive(success_response_length(request), kPeerPatience).bytes;
    ASSERT_EQ(last.size(), success_response_length(request));
  }
  EXPECT_EQ(last[2], 3);  // the sequence, one too high
  // The read's data ends the response as little-endian words: D0 = 7 gives 0700, D1 = 0x1234 gives
  // 3412, D2 = 0 gives 0000.
  EXPECT_EQ(hex_of(last).substr(106), "070034120000");
  // While it runs, the record file already shows the frames.
  const auto running = (*process)->record();
  ASSERT_TRUE(running);
  ASSERT_EQ(running->connections.size(), 2u);
  EXPECT_EQ(running->connections[1].frames.size(), 4u);
  client->close();

  const auto record = (*process)->stop();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->port, port);
  ASSERT_EQ(record->connections.size(), 2u);
  // The reset on accept is the fake's own end, so it is reset, not reset_by_peer.
  EXPECT_EQ(record->connections[0].end, ConnectionEnd::reset);
  const auto& frames = record->connections[1].frames;
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].kind, FakeFrameKind::write_word_D);
  EXPECT_EQ(frames[3].fault, RequestFault::wrong_sequence);
  // The recorded response is exactly the bytes the client got, the raised sequence included.
  EXPECT_EQ(frames[3].response_hex, hex_of(last));
  EXPECT_EQ(record->memory.d, (std::vector<std::uint16_t>{7, 0x1234, 0}));
  EXPECT_EQ(count_frames(*record, FakeFrameKind::write_word_D), 1u);
}

TEST(FakePlcProcess, RefusesABadScript) {
  FakePlcScript script;
  // Two D words where three are required, so the program refuses the script.
  script.memory = FakePlcMemory{0, 0, 0, {1, 2}};
  const auto process = FakePlcProcess::start(script);
  ASSERT_FALSE(process);
  EXPECT_NE(process.error().find("exit code 2"), std::string::npos) << process.error();
}

}  // namespace
}  // namespace kestrane::test_support
