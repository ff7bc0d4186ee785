/*
 * Checks sid_to_text, which turns binary SID bytes into S- text, and is_account_sid, which tells
 * whether a SID text is an ordinary domain account. Binary input comes from hex strings or from
 * platform::encode_sid, so the encoder and the text writer are checked against each other.
 */
#include "util/sid_text.h"

#include <gtest/gtest.h>

#include "platform/acl_encoding.h"
#include "test_hex.h"

namespace kestrane::util {
namespace {

using test_support::bytes_from_hex;

// Encodes a SID text with the platform encoder; the tests pass only texts it accepts.
Bytes sid_bytes(std::string_view text) { return platform::encode_sid(text).value(); }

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
  // An authority below 2^32 stays decimal even at its largest value.
  EXPECT_EQ(sid_to_text(bytes_from_hex("01000000ffffffff")), "S-1-4294967295");
}

TEST(SidToText, IgnoresBytesAfterTheSid) {
  EXPECT_EQ(sid_to_text(bytes_from_hex("010100000000000512000000ffff")), "S-1-5-18");
}

TEST(SidToText, RefusesMalformedSids) {
  EXPECT_FALSE(sid_to_text(bytes_from_hex("")));
  EXPECT_FALSE(sid_to_text(bytes_from_hex("01000000000005")));
  EXPECT_FALSE(sid_to_text(bytes_from_hex("020100000000000512000000")));  // revision 2
  EXPECT_FALSE(sid_to_text(bytes_from_hex("0101000000000005120000")));    // sub-authority cut short
  Bytes sixteen = sid_bytes("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15");
  // Fifteen sub-authorities are accepted. Raising the count byte to sixteen and appending one more
  // four-byte value makes the SID refused.
  EXPECT_EQ(sid_to_text(sixteen), "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15");
  sixteen[1] = 16;
  sixteen.insert(sixteen.end(), {16, 0, 0, 0});
  EXPECT_FALSE(sid_to_text(sixteen));
}

TEST(IsAccountSid, AcceptsOnlyOrdinaryAccountsFromRid1000) {
  struct Case {
    const char* sid;
    bool account;
  };
  // Accepted here are S-1-5-21 with exactly three further parts and a final RID from 1000 to
  // 4294967295. Leading zeros are allowed in the RID but not in the 21, and empty, signed,
  // non-numeric or lower-case forms are refused.
  const Case cases[] = {
      {"S-1-5-21-1-2-3-1000", true},
      {"S-1-5-21-3623811015-3361044348-30300820-1013", true},
      {"S-1-5-21-1-2-3-4294967295", true},
      {"S-1-5-21-1-2-3-0001000", true},  // leading zeros
      {"S-1-5-21-1-2-3-999", false},
      {"S-1-5-21-1-2-3-500", false},
      {"S-1-5-21-1-2-1000", false},  // seven parts
      {"S-1-5-21-1-2-3-4-1000", false},
      {"S-1-5-21-1-2-3-4294967296", false},
      {"S-1-5-21-1-2-x-1000", false},
      {"S-1-5-21-1--3-1000", false},
      {"S-1-5-21-1-2-3-", false},
      {"S-1-5-21-1-2-3-+1000", false},
      {"S-1-5-32-544", false},
      {"S-1-5-18", false},
      {"S-1-22-2-1000", false},  // a POSIX group
      {"s-1-5-21-1-2-3-1000", false},
      {"S-1-5-021-1-2-3-1000", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_account_sid(c.sid), c.account) << c.sid;
}

}  // namespace
}  // namespace kestrane::util
