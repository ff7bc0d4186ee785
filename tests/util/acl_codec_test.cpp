/*
 * Tests the SID and ACL codec: sid_to_text renders binary SIDs as "S-1-..." text, encode_sid goes
 * the other way and refuses what it cannot represent, and encode_acl and parse_acl round-trip
 * entry lists. The vectors follow the usual SID layout of a revision byte, a sub-authority count,
 * a six-byte big-endian authority and four-byte little-endian sub-authorities.
 */
#include "util/acl_codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_hex.h"

namespace kestrane::util {
namespace {

using test_support::bytes_from_hex;

// value() fails the test if the text does not encode.
Bytes sid_bytes(std::string_view text) { return encode_sid(text).value(); }

TEST(SidToText, WritesAuthorityAndSubAuthoritiesInDecimal) {
  EXPECT_EQ(sid_to_text(bytes_from_hex("010100000000000512000000")), "S-1-5-18");
  EXPECT_EQ(sid_to_text(bytes_from_hex("010000000000000a")), "S-1-10");
  EXPECT_EQ(sid_to_text(sid_bytes("S-1-5-21-4294967295-0-7-1001")), "S-1-5-21-4294967295-0-7-1001");
  // An authority of 2^32 or more is written in hex, 12 digits wide.
  EXPECT_EQ(sid_to_text(bytes_from_hex("0102000100000000"
                                       "01000000"
                                       "02000000")),
            "S-1-0x000100000000-1-2");
  EXPECT_EQ(sid_to_text(bytes_from_hex("0100ffffffffffff")), "S-1-0xffffffffffff");
  EXPECT_EQ(sid_to_text(bytes_from_hex("01000000ffffffff")), "S-1-4294967295");
}

TEST(SidToText, IgnoresBytesAfterTheSid) {
  EXPECT_EQ(sid_to_text(bytes_from_hex("010100000000000512000000ffff")), "S-1-5-18");
}

TEST(SidToText, RefusesMalformedSids) {
  EXPECT_FALSE(sid_to_text(bytes_from_hex("")));
  // Seven bytes cannot hold the eight-byte header.
  EXPECT_FALSE(sid_to_text(bytes_from_hex("01000000000005")));
  EXPECT_FALSE(sid_to_text(bytes_from_hex("020100000000000512000000")));  // revision 2
  EXPECT_FALSE(sid_to_text(bytes_from_hex("0101000000000005120000")));    // sub-authority cut short
  // Fifteen sub-authorities are still accepted. Byte 1 is then raised to 16 and four bytes are
  // appended to match, so only the count causes the refusal.
  Bytes sixteen = sid_bytes("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15");
  EXPECT_EQ(sid_to_text(sixteen), "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15");
  sixteen[1] = 16;
  sixteen.insert(sixteen.end(), {16, 0, 0, 0});
  EXPECT_FALSE(sid_to_text(sixteen));
}

TEST(EncodeSid, WritesTheBinaryFormAndRefusesOtherTexts) {
  EXPECT_EQ(encode_sid("S-1-5-18"), bytes_from_hex("010100000000000512000000"));
  // 281474976710655 is 2^48 - 1, the largest authority. The loop refuses 2^48, a sub-authority of
  // 2^32, a lowercase "s", sixteen sub-authorities and the hex authority form that sid_to_text
  // itself writes.
  EXPECT_EQ(encode_sid("S-1-281474976710655"), bytes_from_hex("0100ffffffffffff"));
  for (const char* text : {"", "S-1", "S-2-5-18", "s-1-5-18", "S-1-281474976710656", "S-1-5-4294967296", "S-1-5-x",
                           "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "S-1-0x000100000000"}) {
    EXPECT_FALSE(encode_sid(text)) << text;
  }
}

TEST(EncodeAcl, ReadsBackEntryForEntry) {
  const std::vector<AclEntry> entries = {{kAceAccessAllowed, 0x0B, kMaskFullControl, "S-1-5-18"},
                                         {kAceAccessDenied, 0, 0x2, "S-1-5-21-1-2-3-1001"}};
  const auto acl = encode_acl(entries);
  ASSERT_TRUE(acl);
  EXPECT_EQ(parse_acl(*acl).value(), entries);
  // An empty list round-trips as empty, and one entry whose SID text does not encode fails the
  // whole encoding.
  EXPECT_EQ(parse_acl(encode_acl(std::vector<AclEntry>{}).value()).value(), std::vector<AclEntry>{});
  EXPECT_FALSE(encode_acl(std::vector<AclEntry>{{kAceAccessAllowed, 0, 0, "not a sid"}}));
}

}  // namespace
}  // namespace kestrane::util
