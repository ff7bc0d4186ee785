/*
 * Tests read_response_head, which checks a response head's leading bytes against the checked
 * request. It returns the whole response length, or an error code. read folds both outcomes into
 * one string so each table case compares a single value. envelope_head builds envelope heads,
 * while the initial frame's head is its entire fixed response.
 */
#include "exchange/response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checked_request.h"
#include "support/fake_plc/fake_plc_frames.h"
#include "support/result_code.h"
#include "support/test_hex.h"

namespace kestrane::exchange {
namespace {

using profile::FrameKind;
using test_support::FakeFrameKind;
using test_support::FakeRequest;

// An envelope head: d7 01, the sequence, zeros, and the count of the bytes after it.
util::Bytes envelope_head(std::uint8_t sequence, std::uint16_t count, std::uint8_t marker = 0x01) {
  util::Bytes head(21, 0);
  head[0] = 0xd7;
  head[1] = marker;
  head[2] = sequence;
  // The count is stored little endian in the last two bytes: 56 is written as 0x38 then 0x00.
  head[19] = static_cast<std::uint8_t>(count & 0xff);
  head[20] = static_cast<std::uint8_t>(count >> 8);
  return head;
}

std::string read(const profile::CheckedFrame& request, const util::Bytes& head) {
  // The profile entry for the request's kind supplies the expected response shape and its length
  // limit.
  const auto whole = read_response_head(profile::profile_entry(request.kind).response, request, head);
  return whole ? std::to_string(*whole) : std::string(whole.error().code.text());
}

TEST(ResponseHead, TheInitialHeadIsTheWholeFixedResponse) {
  const auto initial = checked(FakeRequest{});
  // Unlike an envelope head, the initial head is the whole 28-byte response, so a valid head
  // yields 28 at once.
  EXPECT_EQ(response_head_length(FrameKind::initial), 28u);
  util::Bytes head = test_support::bytes_from_hex("da0000ff");
  // Filler after the four prefix bytes is accepted whatever its value; changing a prefix byte is
  // refused.
  head.resize(28, 0x77);
  EXPECT_EQ(read(initial, head), "28");
  head[3] = 0xfe;
  EXPECT_EQ(read(initial, head), "RX_PREFIX_MISMATCH");
}

TEST(ResponseHead, AnEnvelopeHeadAnnouncesTheFrameWithinTheProfileLength) {
  const auto cpu = checked(FakeRequest{FakeFrameKind::cpu});                          // 77, sequence 0
  const auto read_x = checked(FakeRequest{FakeFrameKind::read_X, 7, 0, 16, 0, 0});    // 55, sequence 7
  const auto read_m = checked(FakeRequest{FakeFrameKind::read_M, 200, 0, 64, 0, 0});  // 61
  EXPECT_EQ(response_head_length(FrameKind::cpu), 21u);
  struct Case {
    const profile::CheckedFrame& request;
    util::Bytes head;
    std::string expected;
  };
  // The whole length is the 21-byte head plus the announced count: 21 + 56 = 77 for cpu, 21 + 34 =
  // 55 for read_X and 21 + 40 = 61 for read_M. One more announced byte is over the profile
  // maximum, and a wrong sequence is refused.
  const std::vector<Case> cases = {
      {cpu, envelope_head(0, 56), "77"},
      {cpu, envelope_head(0, 54), "75"},  // shorter but well framed
      {cpu, envelope_head(0, 0), "21"},   // nothing after the head: complete at once
      {cpu, envelope_head(0, 57), "RX_LENGTH_OVER_PROFILE_MAX"},
      {cpu, envelope_head(0, 65535), "RX_LENGTH_OVER_PROFILE_MAX"},
      {cpu, envelope_head(1, 56), "RX_SEQUENCE_MISMATCH"},
      {cpu, envelope_head(0, 56, 0x00), "RX_PREFIX_MISMATCH"},
      {cpu, envelope_head(1, 57, 0x00), "RX_PREFIX_MISMATCH"},  // the prefix is read first
      {read_x, envelope_head(7, 34), "55"},
      {read_x, envelope_head(8, 34), "RX_SEQUENCE_MISMATCH"},
      {read_x, envelope_head(7, 57), "RX_LENGTH_OVER_PROFILE_MAX"},
      {read_m, envelope_head(200, 40), "61"},
      {read_m, envelope_head(200, 41), "RX_LENGTH_OVER_PROFILE_MAX"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(read(cases[i].request, cases[i].head), cases[i].expected) << "case " << i;
  }
  // The first marker byte is checked too, not only the second.
  util::Bytes marker = envelope_head(0, 56);
  marker[0] = 0xd6;
  EXPECT_EQ(read(cpu, marker), "RX_PREFIX_MISMATCH");
}

}  // namespace
}  // namespace kestrane::exchange
