/*
 * Checks how the platform layer reports an object's owner and DACL. The owner comes from the
 * creating process's user. The DACL is built from the POSIX mode bits or from POSIX ACL extended
 * attributes that test hooks set, and a test seam can override both values. Results are read back
 * through security_of, and the DACL bytes are checked either by the local decode_acl or, where
 * inheritance flags matter, by util::parse_acl. Fault injection shows that object_security and
 * process_user_sid draw on one numbered sequence of security calls.
 */
#include "platform/security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/fault_injection.h"
#include "platform/posix/sid_mapping.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/private_drives.h"
#include "util/acl_codec.h"
#include "util/byte_cursor.h"

namespace kestrane::platform {
namespace {

using namespace testing;

// One access entry as laid out in the ACL bytes. The defaulted equality compares type, mask and
// raw SID bytes, so expected values must go through encode_sid to match.
struct DecodedAce {
  std::uint8_t type;
  std::uint32_t mask;
  util::Bytes sid;
  friend bool operator==(const DecodedAce&, const DecodedAce&) = default;
};

// Reads back the ACL layout so the test checks bytes, not the encoder's own view.
std::vector<DecodedAce> decode_acl(const util::Bytes& acl) {
  // The header is a revision byte that must be 2, one skipped byte, a little-endian u16 that must
  // equal the whole ACL's length, the u16 entry count and two more skipped bytes, eight bytes in
  // all.
  util::ByteCursor cursor(acl);
  EXPECT_EQ(cursor.read_u8(), 2);
  EXPECT_TRUE(cursor.skip(1));
  EXPECT_EQ(cursor.read_u16_le(), acl.size());
  const auto count = cursor.read_u16_le().value_or(0);
  EXPECT_TRUE(cursor.skip(2));
  std::vector<DecodedAce> entries;
  for (std::uint16_t i = 0; i < count; ++i) {
    const auto type = cursor.read_u8().value_or(0xFF);
    // The flags byte is skipped, so decoded entries cannot tell inherit-only entries apart; tests
    // that need flags use util::parse_acl instead.
    EXPECT_TRUE(cursor.skip(1));
    const auto size = cursor.read_u16_le().value_or(0);
    const auto mask = cursor.read_u32_le().value_or(0);
    // The entry size covers its own 4-byte header and the 4-byte mask, so the SID is size minus 8
    // bytes; a read past the buffer ends the loop instead of recording a partial entry.
    const auto sid = cursor.read_bytes(size - 8u);
    if (!sid) break;
    entries.push_back({type, mask, util::Bytes(sid->begin(), sid->end())});
  }
  // Leftover bytes after `count` entries fail this check, so a count or size that disagrees with
  // the entries is caught.
  EXPECT_TRUE(cursor.at_end());
  return entries;
}

DecodedAce allowed(std::uint32_t mask, const char* sid) {
  return {util::kAceAccessAllowed, mask, util::encode_sid(sid).value()};
}

class Security : public test_support::PrivateDrivesTest {
 protected:
  // Fails the test when the attributes-only open fails, then returns the path's owner SID and
  // optional DACL.
  RawObjectSecurity security_of(std::string_view path) {
    const auto handle = open_attributes(path);
    EXPECT_TRUE(handle);
    return object_security(*handle).value();
  }
};

TEST_F(Security, OwnerIsTheCreatingProcessUser) {
  make_folder("C:\\native");
  EXPECT_EQ(security_of("C:\\native").owner_sid, process_user_sid().value());
}

TEST_F(Security, DaclFollowsTheModeBits) {
  make_folder("C:\\native");
  const std::string owner = process_user_sid().value();
  // 0750 grants the owner rwx, the group r-x and others nothing, so exactly two entries are
  // expected: the owner's full control and the group's read-and-execute, with no entry at all for
  // others.
  test_hooks::set_mode_bits("C:\\native", 0750);
  auto security = security_of("C:\\native");
  ASSERT_TRUE(security.dacl);
  auto entries = decode_acl(*security.dacl);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], allowed(util::kMaskFullControl, owner.c_str()));
  EXPECT_EQ(entries[1].mask, util::kMaskReadExecute);

  // Anyone but the owner may modify, and delete others' entries unless the folder is sticky.
  test_hooks::set_mode_bits("C:\\native", 0757);
  entries = decode_acl(*security_of("C:\\native").dacl);
  // Entries come in owner, group, others order, so back() is the others' entry, which exists now
  // that others have rwx.
  EXPECT_EQ(entries.back(), allowed(posix::kMaskModify | posix::kFileDeleteChild, "S-1-1-0"));
  test_hooks::set_mode_bits("C:\\native", 01757);
  entries = decode_acl(*security_of("C:\\native").dacl);
  EXPECT_EQ(entries.back(), allowed(posix::kMaskModify, "S-1-1-0"));
}

TEST_F(Security, PosixAclEntriesAreRead) {
  make_file("C:\\file", "x");
  test_hooks::set_mode_bits("C:\\file", 0600);
  // user::rw-, user:1007:rw-, group::r--, mask::rw-, other::---
  const util::Bytes acl = {2,    0, 0, 0,                          //
                           1,    0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,  //
                           2,    0, 6, 0, 0xEF, 0x03, 0,    0,     //
                           4,    0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,  //
                           0x10, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,  //
                           0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  test_hooks::set_extended_attribute("C:\\file", "system.posix_acl_access", acl);
  const auto entries = decode_acl(*security_of("C:\\file").dacl);
  // Five POSIX entries give three DACL entries: the owner; the named user 1007, whose rw- maps to
  // modify under its S-1-5-21-1-2-3 SID; and the owning group, whose r-- passes the rw- mask as
  // read-and-execute. other::--- grants nothing and mask is not a principal, so neither appears.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1], allowed(posix::kMaskModify, "S-1-5-21-1-2-3-1007"));
  EXPECT_EQ(entries[2].mask, util::kMaskReadExecute);
}

// A POSIX ACL value of the three base entries: the owner's, the owning
// group's and everyone else's permission bits.
util::Bytes base_posix_acl(std::uint8_t owner, std::uint8_t group, std::uint8_t other) {
  // After the version-2 header each entry is tag u16, permissions u16 and id u32, little-endian;
  // tags 1, 4 and 0x20 are the user::, group:: and other:: entries, with ids 0xFFFFFFFF as in the
  // table above.
  return {2,     0, 0,    0,    1,    0,    owner, 0, 0xFF,  0xFF, 0xFF, 0xFF, 4,    0,
          group, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x20,  0, other, 0,    0xFF, 0xFF, 0xFF, 0xFF};
}

util::AclEntry entry(std::uint8_t flags, std::uint32_t mask, std::string sid) {
  return {util::kAceAccessAllowed, flags, mask, std::move(sid)};
}

constexpr std::uint8_t inherit_only = 0x0B;  // object and container inherit, inherit-only

TEST_F(Security, AFoldersDefaultAclIsReadAsInheritOnlyEntries) {
  make_folder("C:\\shared");
  // The folder's own 0700 gives the single non-inheriting owner entry. The default ACL 7,5,7 adds
  // inherit-only entries, with the owner and group placed on S-1-3-0 and S-1-3-1 rather than on
  // the process user. Others' rwx becomes modify plus delete-child, as for any folder without the
  // sticky bit.
  test_hooks::set_mode_bits("C:\\shared", 0700);
  test_hooks::set_extended_attribute("C:\\shared", "system.posix_acl_default", base_posix_acl(7, 5, 7));
  EXPECT_EQ(
      util::parse_acl(*security_of("C:\\shared").dacl).value(),
      (std::vector<util::AclEntry>{entry(0, util::kMaskFullControl, process_user_sid().value()),
                                   entry(inherit_only, util::kMaskFullControl, "S-1-3-0"),
                                   entry(inherit_only, util::kMaskReadExecute, "S-1-3-1"),
                                   entry(inherit_only, posix::kMaskModify | posix::kFileDeleteChild, "S-1-1-0")}));
}

TEST_F(Security, NewObjectsGetNoMoreThanTheirFolderLetsThemInheritWhateverTheUmask) {
  // With the umask cleared, any narrowing seen below comes from the parent folder and not the
  // process mask.
  const std::uint32_t umask_before = test_hooks::set_process_umask(0);
  const std::string owner = process_user_sid().value();
  const auto entries_of = [this](const char* path) { return util::parse_acl(*security_of(path).dacl).value(); };

  make_folder("C:\\private");
  test_hooks::set_mode_bits("C:\\private", 0700);
  make_file("C:\\private\\file", "x");
  make_folder("C:\\private\\folder");
  // Even with a zero umask, both a file and a subfolder get nothing beyond the folder's owner-only
  // rights.
  for (const char* made : {"C:\\private\\file", "C:\\private\\folder"}) {
    EXPECT_EQ(entries_of(made), (std::vector<util::AclEntry>{entry(0, util::kMaskFullControl, owner)})) << made;
  }

  make_folder("C:\\open");
  test_hooks::set_mode_bits("C:\\open", 0755);
  make_file("C:\\open\\file", "x");
  // The new file's others entry is read-and-execute, matching the folder's r-x for others.
  EXPECT_EQ(entries_of("C:\\open\\file").back(), entry(0, util::kMaskReadExecute, "S-1-1-0"));

  // A default ACL decides alone, even under a folder that everyone may write.
  make_folder("C:\\inheriting");
  test_hooks::set_mode_bits("C:\\inheriting", 0777);
  test_hooks::set_extended_attribute("C:\\inheriting", "system.posix_acl_default", base_posix_acl(6, 0, 4));
  make_file("C:\\inheriting\\file", "x");
  // The default ACL 6,0,4 yields the owner's full control and others' read-and-execute. The
  // group's 0 yields no entry, and the folder's 0777 adds nothing.
  EXPECT_EQ(entries_of("C:\\inheriting\\file"),
            (std::vector<util::AclEntry>{entry(0, util::kMaskFullControl, owner),
                                         entry(0, util::kMaskReadExecute, "S-1-1-0")}));
  test_hooks::set_process_umask(umask_before);
}

TEST_F(Security, TestSeamSetsOwnerAndDacl) {
  make_folder("C:\\site");
  const util::AclEntry granted[] = {{util::kAceAccessAllowed, 0, util::kMaskFullControl, "S-1-5-32-544"}};
  const auto dacl = util::encode_acl(granted).value();
  // The seam replaces both values that the query returns for this path until
  // clear_object_security, which takes no path, is called.
  test_hooks::set_object_security("C:\\site", "S-1-5-32-544", dacl);
  auto security = security_of("C:\\site");
  EXPECT_EQ(security.owner_sid, "S-1-5-32-544");
  EXPECT_EQ(security.dacl, dacl);

  // std::nullopt makes the object report no DACL at all, which differs from an empty ACL that
  // would still have a value.
  test_hooks::set_object_security("C:\\site", "S-1-5-18", std::nullopt);
  security = security_of("C:\\site");
  EXPECT_EQ(security.owner_sid, "S-1-5-18");
  EXPECT_FALSE(security.dacl.has_value());

  test_hooks::clear_object_security();
  EXPECT_EQ(security_of("C:\\site").owner_sid, process_user_sid().value());
}

TEST_F(Security, AnOpenForSecurityStandsAloneAndMeetsNoHolder) {
  make_folder("C:\\native");
  // The exclusive writer stays open for the whole test, so the security-only open below succeeds
  // beside a holder that shares nothing.
  const auto writer = open_exclusive("C:\\native\\f", Disposition::create_new);
  ASSERT_TRUE(writer);
  const auto opened = open_file("C:\\native\\f", Access::security, Share::read | Share::write | Share::deletion,
                                Disposition::open_existing, OpenFlags::none);
  ASSERT_TRUE(opened);
  EXPECT_EQ(object_security(*opened).value().owner_sid, process_user_sid().value());
  // Combined with read_control, security access is refused outright as invalid_parameter.
  EXPECT_EQ(error_of(open_file("C:\\native\\f", Access::security | Access::read_control, Share::read,
                               Disposition::open_existing, OpenFlags::none)),
            win_error::invalid_parameter);
}

TEST_F(Security, QueriesCanBeFailed) {
  make_folder("C:\\native");
  const auto handle = open_attributes("C:\\native");
  ASSERT_TRUE(handle);
  // Both plans are of the security kind and are numbered together: object_security makes call 1
  // and process_user_sid makes call 2, so each fails with its own error, and the third call, which
  // has no plan, succeeds.
  faults::fail_call(FaultKind::security, 1, win_error::access_denied);
  faults::fail_call(FaultKind::security, 2, win_error::invalid_handle);
  EXPECT_EQ(error_of(object_security(*handle)), win_error::access_denied);
  EXPECT_EQ(error_of(process_user_sid()), win_error::invalid_handle);
  EXPECT_TRUE(object_security(*handle));
}

}  // namespace
}  // namespace kestrane::platform
