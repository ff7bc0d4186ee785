/*
 * Tests the frame codec on its own, with no sockets: stream splitting, the round trip between
 * built and parsed requests, the rejection of frames that break the template or reach outside
 * memory, response sizes and data, and memory writes. Most frames are made with build_request, so
 * parse_request is checked against its counterpart. Literal hex frames anchor both of them to the
 * protocol.
 */
#include "support/fake_plc/fake_plc_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_hex.h"

namespace kestrane::test_support {
namespace {

using Kind = FakeFrameKind;
using State = RequestBoundary::State;

FakeRequest read(Kind kind, std::uint8_t sequence, std::uint32_t start, std::uint16_t count) {
  return FakeRequest{kind, sequence, start, count, 0, 0};
}

FakeRequest write(Kind kind, std::uint8_t sequence, std::uint32_t index, std::uint16_t value) {
  return FakeRequest{kind, sequence, 0, 0, index, value};
}

// The stream holds the 4-byte initial frame and then the 53-byte cpu frame. Only the first frame
// is measured, so the full stream reports length 4.
TEST(FakePlcFrames, AStreamSplitsIntoRequestsByTheirOwnLengths) {
  const util::Bytes initial = build_request(FakeRequest{});
  const util::Bytes cpu = build_request(FakeRequest{Kind::cpu});
  util::Bytes stream = initial;
  stream.insert(stream.end(), cpu.begin(), cpu.end());

  const auto boundary = [](const util::Bytes& bytes, std::size_t size) {
    return next_request_boundary(util::ByteView(bytes).first(size));
  };
  EXPECT_EQ(boundary(stream, 0).state, State::need_more);
  EXPECT_EQ(boundary(stream, 3).state, State::need_more);
  EXPECT_EQ(boundary(stream, stream.size()).length, 4u);
  // The count sits at bytes 19-20, so 21 bytes are needed before any length is known.
  EXPECT_EQ(boundary(cpu, 20).state, State::need_more);  // the count is not there yet
  EXPECT_EQ(boundary(cpu, 52).state, State::need_more);
  EXPECT_EQ(boundary(cpu, 53).state, State::complete);
  EXPECT_EQ(boundary(cpu, 53).length, 53u);
  // 57 followed by anything but 01 is refused outright, and so is a response head such as d7.
  EXPECT_EQ(next_request_boundary(bytes_from_hex("5702")).state, State::not_a_frame);
  EXPECT_EQ(next_request_boundary(bytes_from_hex("d701")).state, State::not_a_frame);
}

TEST(FakePlcFrames, UnderstandsEveryRequestOfTheProtocolWithItsFields) {
  // The initial and read_M frames as the protocol gives them, then built ones.
  const auto literal_initial = parse_request(bytes_from_hex("5a0000ff"));
  ASSERT_TRUE(literal_initial);
  EXPECT_EQ(literal_initial->kind, Kind::initial);
  const auto literal_read_m = parse_request(bytes_from_hex(
      "57010100001111070000ffff030000fe03000034001c0a16140000000000000000000000000000000000000000041002000000000000"
      "00000000000000010000000000000000004000"));
  ASSERT_TRUE(literal_read_m);
  EXPECT_EQ(literal_read_m->kind, Kind::read_M);
  // The literal's count bytes 40 00 read as 64 points.
  EXPECT_EQ(literal_read_m->count, 64);

  const std::vector<FakeRequest> requests = {
      FakeRequest{Kind::cpu},
      read(Kind::read_X, 1, 0, 16),
      read(Kind::read_Y, 2, 0, 16),
      read(Kind::read_M, 3, 48, 16),
      read(Kind::read_D, 4, 1, 2),
      read(Kind::read_clock, 5, 0, 0),
      write(Kind::write_bit_M, 6, 63, 1),
      write(Kind::write_bit_Y, 7, 1, 1),
      write(Kind::write_word_D, 254, 2, 65535),
  };
  for (const auto& request : requests) {
    const util::Bytes frame = build_request(request);
    const auto parsed = parse_request(frame);
    ASSERT_TRUE(parsed) << hex_of(frame);
    EXPECT_EQ(parsed->kind, request.kind);
    EXPECT_EQ(parsed->sequence, request.sequence);
    EXPECT_EQ(std::tuple(parsed->start, parsed->count, parsed->index, parsed->value),
              std::tuple(request.start, request.count, request.index, request.value));
    if (request.kind != Kind::cpu) {
      EXPECT_EQ(frame[47], request.sequence + 1);
    }
  }
}

TEST(FakePlcFrames, FramesOutsideTheProtocolOrTheMemoryAreNotUnderstood) {
  struct Case {
    std::string name;
    FakeRequest request;
    std::function<void(util::Bytes&)> change;
  };
  const auto set = [](std::size_t at, std::uint8_t value) { return [=](util::Bytes& f) { f[at] = value; }; };
  // Byte 61 tells an X read from the others. Byte 71 is fixed for X but is the count for M. Bytes
  // 69 and 85 are a bit write's selector and value. The cases with no change fail only on the
  // memory check.
  const std::vector<Case> cases = {
      {"a fixed byte of the head", FakeRequest{Kind::cpu}, set(3, 0x01)},
      {"the sequence of cpu", FakeRequest{Kind::cpu}, set(2, 0x01)},
      {"the device of a read", read(Kind::read_X, 1, 0, 16), set(61, 0x12)},
      {"the count of an X read", read(Kind::read_X, 1, 0, 16), set(71, 0x20)},
      {"a byte after the last field", read(Kind::read_M, 1, 0, 16), [](util::Bytes& f) { f.push_back(0); }},
      {"a bit selector of neither M nor Y", write(Kind::write_bit_M, 1, 0, 1), set(69, 0x20)},
      {"a bit value of 2", write(Kind::write_bit_M, 1, 0, 1), set(85, 0x02)},
      {"M past M63", read(Kind::read_M, 1, 48, 32), {}},
      {"D past D2", read(Kind::read_D, 1, 2, 2), {}},
      {"a write to D3", write(Kind::write_word_D, 1, 3, 0), {}},
      {"a write to Y16", write(Kind::write_bit_Y, 1, 16, 1), {}},
  };
  for (const auto& c : cases) {
    util::Bytes frame = build_request(c.request);
    if (c.change) c.change(frame);
    EXPECT_FALSE(parse_request(frame)) << c.name;
  }
}

TEST(FakePlcFrames, ResponsesHaveTheSuccessLengthAndCarryTheHeadAndTheData) {
  struct Case {
    FakeRequest request;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {FakeRequest{}, 28},
      {FakeRequest{Kind::cpu}, 77},
      {read(Kind::read_X, 1, 0, 16), 55},
      {read(Kind::read_Y, 1, 0, 16), 55},
      {read(Kind::read_M, 1, 0, 16), 55},
      {read(Kind::read_M, 1, 0, 32), 57},
      {read(Kind::read_M, 1, 16, 48), 59},
      {read(Kind::read_M, 1, 0, 64), 61},
      {read(Kind::read_D, 1, 2, 1), 55},
      {read(Kind::read_D, 1, 0, 2), 57},
      {read(Kind::read_D, 1, 0, 3), 59},
      {read(Kind::read_clock, 1, 0, 0), 131},
      {write(Kind::write_bit_M, 1, 0, 1), 53},
      {write(Kind::write_bit_Y, 1, 0, 1), 53},
      {write(Kind::write_word_D, 1, 0, 1), 53},
  };
  FakePlcMemory memory;
  memory.x = 0x1234;
  memory.y = 0x0003;
  // Bits 5, 48 and 63 are set.
  memory.m = 0x8001'0000'0000'0020;  // M5, M48 and M63
  memory.d = {0x0102, 0xbeef, 0xffff};
  for (const auto& c : cases) {
    const util::Bytes frame = build_request(c.request);
    const util::Bytes response = success_response(c.request, frame, memory);
    ASSERT_EQ(response.size(), c.length) << hex_of(frame);
    EXPECT_EQ(success_response_length(c.request), c.length);
    if (c.request.kind == Kind::initial) {
      EXPECT_EQ(hex_of(response), "da0000ff" + std::string(48, '0'));
      continue;
    }
    EXPECT_EQ(hex_of(util::ByteView(response).first(3)), "d701" + hex_of(util::ByteView(frame).subspan(2, 1)));
    // The count at bytes 19-20 always equals the length minus the 21-byte head.
    EXPECT_EQ(response[19] + 256u * response[20], c.length - 21);
  }

  const auto data = [&](const FakeRequest& request) {
    const util::Bytes response = success_response(request, build_request(request), memory);
    return hex_of(util::ByteView(response).last(response.size() - 53));
  };
  EXPECT_EQ(data(read(Kind::read_X, 1, 0, 16)), "3412");
  EXPECT_EQ(data(read(Kind::read_Y, 1, 0, 16)), "0300");
  EXPECT_EQ(data(read(Kind::read_M, 1, 0, 16)), "2000");
  // M32-M47 are all clear. M48-M63 have bits 0 and 15 set, which is 0x8001, sent as "0180".
  EXPECT_EQ(data(read(Kind::read_M, 1, 32, 32)), "00000180");
  EXPECT_EQ(data(read(Kind::read_D, 1, 1, 2)), "efbeffff");
}

TEST(FakePlcFrames, WritesChangeOnlyTheirPoint) {
  FakePlcMemory memory;
  apply_write(write(Kind::write_bit_M, 1, 37, 1), memory);
  apply_write(write(Kind::write_bit_Y, 1, 1, 1), memory);
  apply_write(write(Kind::write_word_D, 1, 1, 0xbeef), memory);
  // A read passed to apply_write leaves the memory untouched.
  apply_write(read(Kind::read_M, 1, 0, 64), memory);
  EXPECT_EQ(memory.m, std::uint64_t{1} << 37);
  EXPECT_EQ(memory.y, 0x0002);
  EXPECT_EQ(memory.d, (std::vector<std::uint16_t>{0, 0xbeef, 0}));
  apply_write(write(Kind::write_bit_M, 1, 37, 0), memory);
  EXPECT_EQ(memory.m, 0u);
}

}  // namespace
}  // namespace kestrane::test_support
