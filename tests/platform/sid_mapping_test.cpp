/*
 * Unit tests for mapping POSIX owners, groups, mode bits and POSIX ACL extended-attribute values
 * to Windows-style access entries, and for the binary encoding of SIDs and ACLs in util.
 * entries_from_mode takes uid, gid and mode. The mapped entries come in owner, group, others
 * order, and any principal with no permission is dropped. The encoding tests compare the hex
 * output of encode_sid and encode_acl and list the inputs these must refuse.
 */
#include "platform/posix/sid_mapping.h"

#include <gtest/gtest.h>

#include "support/test_hex.h"
#include "util/acl_codec.h"

namespace kestrane::platform {
namespace {

using posix::entries_from_mode;
using posix::entries_from_posix_acl;
using test_support::bytes_from_hex;
using test_support::hex_of;

util::AclEntry allow(std::uint32_t mask, std::string sid) { return {util::kAceAccessAllowed, 0, mask, std::move(sid)}; }

TEST(SidMapping, OwnersAndGroupsMapToTheirSids) {
  // uid 0 and gid 0 get fixed SIDs. Any other uid, up to the 32-bit maximum, is appended to
  // S-1-5-21-1-2-3, and any other gid to S-1-22-2.
  EXPECT_EQ(posix::sid_for_uid(0), "S-1-5-18");
  EXPECT_EQ(posix::sid_for_uid(1000), "S-1-5-21-1-2-3-1000");
  EXPECT_EQ(posix::sid_for_uid(999), "S-1-5-21-1-2-3-999");
  EXPECT_EQ(posix::sid_for_uid(4294967295u), "S-1-5-21-1-2-3-4294967295");
  EXPECT_EQ(posix::sid_for_gid(0), "S-1-5-32-544");
  EXPECT_EQ(posix::sid_for_gid(1000), "S-1-22-2-1000");
}

TEST(SidMapping, ModeBitsGiveOneEntryPerPrincipalWithAnyPermission) {
  // For 0755 owned by 0:0, the owner's rwx becomes full control, and the group's and others' r-x
  // each become read-and-execute.
  EXPECT_EQ(entries_from_mode(0, 0, 0755), (std::vector<util::AclEntry>{allow(util::kMaskFullControl, "S-1-5-18"),
                                                                        allow(util::kMaskReadExecute, "S-1-5-32-544"),
                                                                        allow(util::kMaskReadExecute, "S-1-1-0")}));
  // In 0620 the owner's rw- still maps to full control and the group's -w- to modify, while
  // others' 0 gives no entry, so two entries remain.
  EXPECT_EQ(entries_from_mode(1001, 50, 0620),
            (std::vector<util::AclEntry>{allow(util::kMaskFullControl, "S-1-5-21-1-2-3-1001"),
                                         allow(posix::kMaskModify, "S-1-22-2-50")}));
  // With no file-type bits, as in 01777, others' rwx yields plain modify.
  EXPECT_EQ(entries_from_mode(0, 0, 01777).back(), allow(posix::kMaskModify, "S-1-1-0"));
  EXPECT_TRUE(entries_from_mode(0, 0, 0).empty());
  // A writer other than the owner may delete others' entries in a folder
  // unless the sticky bit keeps each entry to its owner.
  EXPECT_EQ(entries_from_mode(0, 0, 040770).back(), allow(posix::kMaskModify | 0x40, "S-1-5-32-544"));
  EXPECT_EQ(entries_from_mode(0, 0, 041770).back(), allow(posix::kMaskModify, "S-1-5-32-544"));
  EXPECT_EQ(entries_from_mode(0, 0, 0100770).back(), allow(posix::kMaskModify, "S-1-5-32-544"));
  // The masks carry write rights exactly when the w bit is set.
  EXPECT_NE(posix::kMaskModify & 0x500D0156u, 0u);
  constexpr std::uint32_t write_rights = 0x500D0156;
  EXPECT_NE(util::kMaskFullControl & write_rights, 0u);
  EXPECT_EQ(util::kMaskReadExecute & write_rights, 0u);
}

// A POSIX ACL xattr: version 2, then (tag u16, permissions u16, id u32) little-endian.
util::Bytes posix_acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  // Fields go out least significant byte first; for example id 1005, which is 0x3ED, becomes ED 03
  // 00 00.
  util::Bytes value = {2, 0, 0, 0};
  for (const auto& [tag, permissions, id] : entries) {
    for (const auto& [field, width] : {std::pair{tag, 2}, std::pair{permissions, 2}, std::pair{id, 4}}) {
      for (int i = 0; i < width; ++i) value.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
    }
  }
  return value;
}

TEST(SidMapping, PosixAclEntriesAreLimitedByTheMask) {
  const auto value = posix_acl({{0x01, 7, 0xFFFFFFFF},
                                {0x02, 7, 1005},
                                {0x04, 5, 0xFFFFFFFF},
                                {0x08, 6, 0},
                                {0x10, 5, 0xFFFFFFFF},
                                {0x20, 0, 0xFFFFFFFF}});
  // With mask r-x, the named user's rwx and named group 0's rw- both drop to read-and-execute, and
  // the owning group's r-x stays. The owner keeps full control, so the mask does not limit the
  // owner, and other::--- gives no entry. Gid 0 puts the named group on S-1-5-32-544.
  const auto entries = entries_from_posix_acl(1001, 1001, 0100644, value);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<util::AclEntry>{allow(util::kMaskFullControl, "S-1-5-21-1-2-3-1001"),
                                                   allow(util::kMaskReadExecute, "S-1-5-21-1-2-3-1005"),
                                                   allow(util::kMaskReadExecute, "S-1-22-2-1001"),
                                                   allow(util::kMaskReadExecute, "S-1-5-32-544")}));
  // Without a mask entry the named user's -w- is not cut down and maps to modify, at index 1 after
  // the owner.
  const auto unmasked = entries_from_posix_acl(0, 0, 0100644, posix_acl({{0x01, 6, 0}, {0x02, 2, 1005}, {0x20, 4, 0}}));
  ASSERT_TRUE(unmasked);
  EXPECT_EQ(unmasked->at(1), allow(posix::kMaskModify, "S-1-5-21-1-2-3-1005"));
}

TEST(SidMapping, MalformedPosixAclIsRefused) {
  auto truncated = posix_acl({{0x01, 7, 0}});
  truncated.pop_back();
  // Cutting one byte off the last id refuses the whole value rather than dropping the short entry.
  EXPECT_FALSE(entries_from_posix_acl(0, 0, 0100644, truncated));
  // A bare four-byte header unlike the version-2 one the helper writes, an empty value and an
  // unknown tag 0x40 are each refused.
  EXPECT_FALSE(entries_from_posix_acl(0, 0, 0100644, bytes_from_hex("01000000")));
  EXPECT_FALSE(entries_from_posix_acl(0, 0, 0100644, {}));
  EXPECT_FALSE(entries_from_posix_acl(0, 0, 0100644, posix_acl({{0x40, 7, 0}})));
}

TEST(AclEncoding, SidsEncodeInTheirBinaryLayout) {
  EXPECT_EQ(hex_of(util::encode_sid("S-1-5-18").value()), "010100000000000512000000");
  EXPECT_EQ(hex_of(util::encode_sid("S-1-1-0").value()), "010100000000000100000000");
  EXPECT_EQ(hex_of(util::encode_sid("S-1-5-32-544").value()), "01020000000000052000000020020000");
  // The hex is split across two literals that concatenate. A SID with no subauthority encodes to
  // eight bytes and each subauthority adds four, so the next SID is 12 bytes.
  EXPECT_EQ(hex_of(util::encode_sid("S-1-5").value()),
            "010000000000000"
            "5");
  EXPECT_EQ(util::encode_sid("S-1-281474976710655-1").value().size(), 12u);
  // The authority may reach 2^48 - 1 but not 2^48, and each subauthority must fit in 32 bits.
  // Empty or non-digit parts and a lowercase prefix are refused. Sixteen subauthorities are
  // refused while fifteen pass.
  for (const char* bad : {"", "S-1", "S-2-5-18", "s-1-5-18", "S-1-5-", "S-1-5-x", "S-1-5--1", "S-1-5-4294967296",
                          "S-1-281474976710656", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(util::encode_sid(bad));
  }
  EXPECT_TRUE(util::encode_sid("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"));
}

TEST(AclEncoding, AclHasHeaderThenEntriesBackToBack) {
  const util::AclEntry entries[] = {allow(util::kMaskFullControl, "S-1-5-18"),
                                    {util::kAceAccessDenied, 0x08, 0x10000, "S-1-1-0"}};
  const auto acl = util::encode_acl(entries).value();
  EXPECT_EQ(hex_of(acl),
            "0200300002000000"  // revision 2, size 48, 2 entries
            "00001400ff011f00"
            "010100000000000512000000"  // allow, 20 bytes, full control, S-1-5-18
            "0108140000000100"
            "010100000000000100000000");  // deny, inherit-only, DELETE, S-1-1-0
  // An empty entry list still encodes the eight-byte header, with size 8 and count 0.
  EXPECT_EQ(hex_of(util::encode_acl({}).value()), "0200080000000000");
  const util::AclEntry bad[] = {allow(util::kMaskFullControl, "not a sid")};
  // One unparseable SID makes the whole encode fail rather than skipping that entry.
  EXPECT_FALSE(util::encode_acl(bad));
}

}  // namespace
}  // namespace kestrane::platform
