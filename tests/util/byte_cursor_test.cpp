/*
 * Tests ByteCursor, which reads integers and byte runs from a buffer. A read it cannot satisfy
 * returns empty and leaves the position unchanged. window gives a sub-cursor over an offset and
 * length that must lie inside the buffer.
 */
#include "util/byte_cursor.h"

#include <gtest/gtest.h>

namespace kestrane::util {
namespace {

TEST(ByteCursor, ReadsIntegersInBothByteOrders) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  ByteCursor cursor(data);
  EXPECT_EQ(cursor.read_u8(), 0x01);
  // Bytes 02 03 read little-endian give 0x0302, and the next four are read big-endian.
  EXPECT_EQ(cursor.read_u16_le(), 0x0302);
  EXPECT_EQ(cursor.read_u32_be(), 0x04050607u);
  EXPECT_TRUE(cursor.at_end());

  ByteCursor again(data);
  EXPECT_EQ(again.read_u32_le(), 0x04030201u);
  EXPECT_EQ(again.remaining(), 3u);
}

TEST(ByteCursor, ShortReadsFailWithoutConsuming) {
  const Bytes data = {0xAA, 0xBB, 0xCC};
  ByteCursor cursor(data);
  // Only three bytes remain, so all three four-byte requests fail and the position stays at 0.
  EXPECT_FALSE(cursor.read_u32_be());
  EXPECT_FALSE(cursor.read_bytes(4));
  EXPECT_FALSE(cursor.skip(4));
  EXPECT_EQ(cursor.position(), 0u);
  EXPECT_EQ(cursor.read_u16_le(), 0xBBAA);
  EXPECT_EQ(cursor.peek_u8(), 0xCC);
  EXPECT_TRUE(cursor.skip(1));
  EXPECT_FALSE(cursor.peek_u8());
  EXPECT_FALSE(cursor.read_u8());
}

TEST(ByteCursor, RunsAndPeeksReadOnlyWhatIsThere) {
  const Bytes data = {'a', 'b', '"', 'c'};
  ByteCursor cursor(data);
  EXPECT_EQ(cursor.peek_bytes(5), std::nullopt);
  ASSERT_TRUE(cursor.peek_bytes(4));
  EXPECT_EQ(cursor.position(), 0u);
  EXPECT_EQ(cursor.read_while([](std::uint8_t byte) { return byte != '"'; }).size(), 2u);
  // A run that stops at once returns empty rather than failing.
  EXPECT_TRUE(cursor.read_while([](std::uint8_t byte) { return byte != '"'; }).empty());
  EXPECT_EQ(cursor.read_u8(), '"');
  EXPECT_EQ(cursor.read_while([](std::uint8_t) { return true; }).size(), 1u);
  EXPECT_TRUE(cursor.at_end());
}

TEST(ByteCursor, WindowsStayInsideTheBuffer) {
  const Bytes data = {1, 2, 3, 4};
  const ByteCursor cursor(data);
  auto inner = cursor.window(1, 3);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->read_u8(), 2);
  EXPECT_EQ(inner->remaining(), 2u);
  // A zero-length window at the end is allowed, and window(1, SIZE_MAX) checks that offset plus
  // length cannot wrap around past the bound.
  EXPECT_TRUE(cursor.window(4, 0));
  EXPECT_FALSE(cursor.window(2, 3));
  EXPECT_FALSE(cursor.window(5, 0));
  EXPECT_FALSE(cursor.window(1, SIZE_MAX));
}

}  // namespace
}  // namespace kestrane::util
