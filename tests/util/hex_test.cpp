/*
 * Tests the hex helpers: lower-case encoding; decode_hex_pairs, which refuses any digit that is
 * not lower-case hex within a full pair but drops a trailing odd character; the exact match
 * is_lower_hex_of; decode_hex_bounded with its byte bound; and the fixed-length checks for SHA-256
 * hex text and 32-digit ids.
 */
#include "util/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::util {
namespace {

TEST(Hex, EncodesLowerCaseHighNibbleFirst) {
  EXPECT_EQ(encode_hex_lower(Bytes{0x00, 0xAB, 0xFF}), "00abff");
  EXPECT_EQ(encode_hex_lower(Bytes{}), "");
}

TEST(Hex, DecodePairsRefusesAnyNonLowerHexCharacter) {
  EXPECT_EQ(decode_hex_pairs("00abff"), (Bytes{0x00, 0xAB, 0xFF}));
  EXPECT_EQ(decode_hex_pairs(""), Bytes{});
  for (const char* text : {"00AB", "0g", "g0", " 0", "0x"}) EXPECT_FALSE(decode_hex_pairs(text)) << text;
}

TEST(Hex, DecodePairsIgnoresALoneLastCharacter) {
  EXPECT_EQ(decode_hex_pairs("abc"), (Bytes{0xAB}));
  // The lone Z is dropped unread, so it does not make the decode fail.
  EXPECT_EQ(decode_hex_pairs("abZ"), (Bytes{0xAB}));
  EXPECT_EQ(decode_hex_pairs("a"), Bytes{});
}

TEST(Hex, TextOfBytesMustBeTheirExactLowerCaseHex) {
  const Bytes bytes{0x00, 0xAB, 0xFF};
  EXPECT_TRUE(is_lower_hex_of("00abff", bytes));
  EXPECT_TRUE(is_lower_hex_of("", Bytes{}));
  // The empty text fails because the bytes are not empty, and an odd length or one extra digit
  // fails as well.
  for (const char* text : {"00ABff", "00abfe", "00abf", "00abff0", "0 abff", "10abff", ""}) {
    EXPECT_FALSE(is_lower_hex_of(text, bytes)) << text;
  }
}

TEST(Hex, DecodeBoundedChecksLengthThenBoundThenDigits) {
  EXPECT_FALSE(decode_hex_bounded("00AB", 8));
  // An odd length is refused outright, unlike decode_hex_pairs, which drops the last character.
  EXPECT_FALSE(decode_hex_bounded("abc", 8));
  // The bound counts bytes, not digits: abcd decodes to two bytes, so a bound of 1 refuses it and
  // a bound of 2 accepts it.
  EXPECT_FALSE(decode_hex_bounded("abcd", 1));
  EXPECT_EQ(decode_hex_bounded("abcd", 2), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(decode_hex_bounded("", 0), Bytes{});
}

TEST(Hex, Sha256HexOfKnownInput) {
  EXPECT_EQ(sha256_hex(as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(Bytes{}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hex, Sha256HexTextIsSixtyFourLowerCaseDigits) {
  EXPECT_TRUE(is_sha256_hex(sha256_hex(Bytes{})));
  EXPECT_TRUE(is_sha256_hex(std::string(64, '0')));
  for (const std::string& text :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), std::string(63, 'a') + "g", std::string()}) {
    EXPECT_FALSE(is_sha256_hex(text)) << text;
  }
}

TEST(Hex, AnIdIsThirtyTwoLowerCaseDigits) {
  EXPECT_TRUE(is_lower_hex_id("00112233445566778899aabbccddeeff"));
  for (const std::string& text : {std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A'),
                                  std::string(31, 'a') + "g", std::string(31, 'a') + " ", std::string()}) {
    EXPECT_FALSE(is_lower_hex_id(text)) << text;
  }
}

}  // namespace
}  // namespace kestrane::util
