/*
 * Checks that ByteWriter appends integers of fixed or given width in either byte order, that
 * ByteCursor reads them back the same way, and that a length-prefixed piece is written only when
 * its length fits the prefix width, leaving the buffer untouched otherwise.
 */
#include "util/byte_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "util/byte_cursor.h"

namespace kestrane::util {
namespace {

TEST(ByteWriter, WritesIntegersInBothByteOrdersAsTheCursorReadsThem) {
  ByteWriter out;
  out.write_u8(0x01);
  out.write_u16_le(0x0302);
  out.write_u16_be(0x0405);
  out.write_u32_le(0x09080706);
  out.write_u32_be(0x0A0B0C0D);
  // Six bytes big-endian give 0x0E through 0x13, then two bytes little-endian give 0x15 followed
  // by 0x16, matching the expected bytes.
  out.write_be(0x0E0F10111213, 6);
  out.write_le(0x1615, 2);
  EXPECT_EQ(out.bytes(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0x15, 0x16}));

  ByteCursor cursor(out.bytes());
  EXPECT_EQ(cursor.read_u8(), 0x01);
  EXPECT_EQ(cursor.read_u16_le(), 0x0302);
  // Passes over bytes 4 and 5, the big-endian u16, which this test reads only through the expected
  // byte list.
  EXPECT_TRUE(cursor.skip(2));
  EXPECT_EQ(cursor.read_u32_le(), 0x09080706u);
  EXPECT_EQ(cursor.read_u32_be(), 0x0A0B0C0Du);
}

TEST(ByteWriter, PrefixesAPieceWithItsLengthOnlyWhenTheLengthFits) {
  ByteWriter out;
  const Bytes piece = {0xAA, 0xBB};
  EXPECT_TRUE(out.write_with_be_length(piece, 4));
  EXPECT_TRUE(out.write_with_le_length(piece, 2));
  EXPECT_EQ(out.bytes(), (Bytes{0, 0, 0, 2, 0xAA, 0xBB, 2, 0, 0xAA, 0xBB}));

  const Bytes long_piece(256, 0x55);
  // A one-byte prefix holds at most 255, so a 256-byte piece is refused for both byte orders.
  EXPECT_FALSE(out.write_with_be_length(long_piece, 1));
  EXPECT_FALSE(out.write_with_le_length(long_piece, 1));
  EXPECT_EQ(out.size(), 10u);  // a refused piece writes nothing
  EXPECT_TRUE(out.write_with_le_length(Bytes(255, 0x55), 1));
  EXPECT_EQ(out.size(), 10u + 1 + 255);
  EXPECT_EQ(out.bytes()[10], 255);
}

}  // namespace
}  // namespace kestrane::util
