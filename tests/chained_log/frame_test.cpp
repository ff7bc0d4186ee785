/*
 * Pins the byte layout of a frame and the checks of the frame reader. A frame is a 4-byte
 * big-endian payload length, then the payload, then a 32-byte SHA-256 digest of the payload, so n
 * payload bytes give n + 36 bytes. read_framed_records walks such frames in order and returns
 * views into the input with their digests and end offsets. It rejects each kind of damage with its
 * own code.
 */
#include "chained_log/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "chained_log/codes.h"
#include "support/test_hex.h"

namespace kestrane::chained_log {
namespace {

using test_support::hex_of;

// Dereferences without a check, so it is only for payloads inside the valid size range.
util::Bytes frame_of(std::string_view payload) { return frame_record(util::as_bytes(payload))->bytes; }

util::Bytes concat(std::initializer_list<util::Bytes> parts) {
  util::Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(FrameRecord, LaysOutLengthPayloadAndDigest) {
  const auto frame = frame_record(util::as_bytes("abc"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(hex_of(frame->bytes),
            "00000003616263"
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(frame->digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FrameRecord, AcceptsPayloadsFromOneByteToTheLimitOnly) {
  // An empty payload is refused, and so is one byte over kMaxPayloadBytes.
  EXPECT_EQ(frame_record({}).error(), util::ErrorCode(chained_log::codes::RECORD_SIZE_INVALID));
  EXPECT_EQ(frame_record(util::Bytes(kMaxPayloadBytes + 1, 'x')).error(),
            util::ErrorCode(chained_log::codes::RECORD_SIZE_INVALID));

  const auto largest = frame_record(util::Bytes(kMaxPayloadBytes, 'x'));
  ASSERT_TRUE(largest);
  // 262,180 is 262,144 payload bytes plus 36 bytes of framing, and the length field 00040000 is
  // 262,144.
  EXPECT_EQ(largest->bytes.size(), 262'180u);
  EXPECT_EQ(hex_of(util::ByteView(largest->bytes).first(4)), "00040000");
  // One payload byte gives 4 + 1 + 32 = 37 bytes.
  EXPECT_EQ(frame_record(util::as_bytes("x"))->bytes.size(), 37u);
}

TEST(ReadFramedRecords, ReturnsViewsDigestsAndEndOffsetsInFileOrder) {
  const util::Bytes data = concat({frame_of("first"), frame_of("second!")});
  // The second argument caps the number of frames, so two frames under a cap of 2 pass.
  const auto frames = read_framed_records(data, 2);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ(std::string((*frames)[0].payload.begin(), (*frames)[0].payload.end()), "first");
  // "first" frames to 4 + 5 + 32 = 41 bytes and "second!" to 43, so the frames end at 41 and 84.
  EXPECT_EQ((*frames)[0].end, 41u);
  EXPECT_EQ((*frames)[1].end, 41u + 43u);
  EXPECT_EQ((*frames)[1].digest, util::sha256(util::as_bytes("second!")));
  // The payload is a view into data itself, starting after the second frame's 4-byte length at
  // offset 45.
  EXPECT_EQ((*frames)[1].payload.data(), data.data() + 41 + 4);
}

TEST(ReadFramedRecords, EmptyDataIsAnEmptyListWhateverTheLimit) {
  // Even a cap of 0 accepts empty input, because there is no frame to count.
  for (std::uint64_t limit : {0u, 1u, 1000u}) {
    const auto frames = read_framed_records({}, limit);
    ASSERT_TRUE(frames);
    EXPECT_TRUE(frames->empty());
  }
}

TEST(ReadFramedRecords, AcceptsTheLargestFrame) {
  const util::Bytes data = frame_record(util::Bytes(kMaxPayloadBytes, 'y'))->bytes;
  // A cap of one frame is enough for a single frame of the largest size.
  const auto frames = read_framed_records(data, 1);
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->front().end, 262'180u);
}

struct BadFile {
  const char* name;
  util::Bytes data;
  std::uint64_t limit;
  util::Code code;
};

// Works on a copy and flips the lowest bit of one byte, so the source frame stays intact.
util::Bytes flipped(util::Bytes bytes, std::size_t index) {
  bytes.at(index) ^= 0x01;
  return bytes;
}

// Builds a big-endian length followed by body_bytes zero bytes, which plants a header with a
// chosen length and a chosen amount of data after it.
util::Bytes length_field(std::uint32_t length, std::size_t body_bytes) {
  util::Bytes bytes = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                       static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  bytes.resize(4 + body_bytes, 0);
  return bytes;
}

TEST(ReadFramedRecords, RefusesEachKindOfDamageWithItsOwnCode) {
  const util::Bytes good = frame_of("payload");  // 7 payload bytes, frame of 43
  // One to three trailing bytes are too few for a length field and count as a torn or excess tail.
  // A length of 0, or of 262,145 (one over the largest payload), is invalid outright. A length of
  // 100 with only 99 + 32 bytes behind it is a torn record. Index 6 lies in the payload, which
  // starts at offset 4, and the last index lies in the digest; either flip gives a digest
  // mismatch.
  const BadFile cases[] = {
      {"any bytes with limit 0", good, 0, chained_log::codes::TORN_OR_EXCESS_RECORDS},
      {"one frame past the limit", concat({good, good}), 1, chained_log::codes::TORN_OR_EXCESS_RECORDS},
      {"one byte past the limit", concat({good, {0x00}}), 1, chained_log::codes::TORN_OR_EXCESS_RECORDS},
      {"1 byte after the last frame", concat({good, {0x00}}), 5, chained_log::codes::TORN_OR_EXCESS_RECORDS},
      {"2 bytes after the last frame", concat({good, {0x00, 0x00}}), 5, chained_log::codes::TORN_OR_EXCESS_RECORDS},
      {"3 bytes after the last frame", concat({good, {0x00, 0x00, 0x01}}), 5,
       chained_log::codes::TORN_OR_EXCESS_RECORDS},
      {"length 0", concat({good, length_field(0, 40)}), 5, chained_log::codes::FRAME_LENGTH_INVALID},
      {"length 262145", concat({good, length_field(262'145, 262'145 + 32)}), 5,
       chained_log::codes::FRAME_LENGTH_INVALID},
      {"length past the end", concat({good, length_field(100, 99 + 32)}), 5, chained_log::codes::TORN_RECORD},
      {"torn last frame", util::Bytes(good.begin(), good.end() - 1), 5, chained_log::codes::TORN_RECORD},
      {"flipped payload bit", concat({good, flipped(good, 6)}), 5, chained_log::codes::RECORD_DIGEST_MISMATCH},
      {"flipped digest bit", concat({good, flipped(good, good.size() - 1)}), 5,
       chained_log::codes::RECORD_DIGEST_MISMATCH},
  };
  for (const auto& c : cases) {
    const auto frames = read_framed_records(c.data, c.limit);
    ASSERT_FALSE(frames) << c.name;
    EXPECT_EQ(frames.error(), util::ErrorCode(c.code)) << c.name;
  }
}

TEST(ReadFramedRecords, ExactlyTheLimitIsAccepted) {
  const util::Bytes data = concat({frame_of("a"), frame_of("b"), frame_of("c")});
  // Three frames under a cap of 3 pass, so the cap is inclusive.
  EXPECT_EQ(read_framed_records(data, 3)->size(), 3u);
}

}  // namespace
}  // namespace kestrane::chained_log
