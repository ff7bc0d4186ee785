/*
 * Tests reading an object's owner and discretionary access list and judging them against a policy,
 * on the folder C:\ProgramData\site made in the fixture. Hooks set the owner SID and DACL bytes
 * built by util::encode_acl, or POSIX mode bits and a default ACL attribute. Site mode demands an
 * Administrators owner and no writer beyond the listed entries. Native mode accepts both of those
 * cases but refuses a null DACL and any broad writer. Fault injection on the open, handle
 * information and security calls checks which code and Windows number each failed step gives.
 */
#include "guards/object_security.h"

#include <gtest/gtest.h>

#include "guards/codes.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "util/acl_codec.h"
#include "util/codes.h"

namespace kestrane::guards {
namespace {

using test_support::make_file;
using test_support::make_folder;
namespace hooks = platform::test_hooks;
namespace faults = platform::faults;
using platform::FaultKind;

constexpr const char* kFolder = "C:\\ProgramData\\site";
// Well-known SIDs for the Administrators group, LocalSystem and the Users group.
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kUsers = "S-1-5-32-545";
// An account-form SID that every check() call passes as the caller.
constexpr const char* kUser = "S-1-5-21-1-2-3-1500";

class FolderSecurity : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    make_folder("C:\\ProgramData");
    make_folder(kFolder);
  }

  // Checks the fixture folder in the given mode on behalf of kUser and returns only the code text.
  static std::string check(util::AclMode mode) { return test_support::code_of(check_path_acl(kUser, kFolder, mode)); }
};

std::vector<util::AclEntry> administrative_full_control() {
  // Three inheritable allow entries, each with flags 0x03. System and Administrators share one
  // wide mask and Users gets a narrower one. Under an Administrators owner, site mode accepts this
  // list.
  return {{.type = 0, .flags = 0x03, .mask = 0x1F01FF, .sid = kSystem},
          {.type = 0, .flags = 0x03, .mask = 0x1F01FF, .sid = kAdministrators},
          {.type = 0, .flags = 0x03, .mask = 0x1200A9, .sid = kUsers}};
}

// value() assumes the encoder accepts the entries, which each list built here is expected to do.
util::Bytes acl_bytes(const std::vector<util::AclEntry>& entries) { return util::encode_acl(entries).value(); }

TEST_F(FolderSecurity, ReadsOwnerAndEntriesOfTheObject) {
  hooks::set_object_security(kFolder, kAdministrators, acl_bytes(administrative_full_control()));
  const auto security = read_object_security(kFolder);
  ASSERT_TRUE(security);
  EXPECT_EQ(security->owner_sid, kAdministrators);
  ASSERT_TRUE(security->dacl);
  ASSERT_EQ(security->dacl->size(), 3u);
  // Entries come back in their stored order with type, flags, mask and SID intact.
  EXPECT_EQ((*security->dacl)[2], (util::AclEntry{.type = 0, .flags = 3, .mask = 0x1200A9, .sid = kUsers}));

  // nullopt stores a null DACL, which reads back as an absent list rather than an empty one.
  hooks::set_object_security(kFolder, kAdministrators, std::nullopt);
  const auto null_dacl = read_object_security(kFolder);
  ASSERT_TRUE(null_dacl);
  EXPECT_FALSE(null_dacl->dacl);
}

TEST_F(FolderSecurity, AppliesThePolicyOfEachMode) {
  hooks::set_object_security(kFolder, kAdministrators, acl_bytes(administrative_full_control()));
  EXPECT_EQ(check(util::AclMode::site), "OK");
  EXPECT_EQ(check(util::AclMode::native), "OK");

  // Only the owner changes here. Site mode wants Administrators as owner, while native mode still
  // passes.
  hooks::set_object_security(kFolder, kUser, acl_bytes(administrative_full_control()));
  EXPECT_EQ(check(util::AclMode::site), "SITE_ACL_OWNER_NOT_ADMINISTRATORS");
  EXPECT_EQ(check(util::AclMode::native), "OK");

  auto user_writes = administrative_full_control();
  // A non-inheritable entry gives kUser a mask wider than the Users entry, and site mode refuses
  // it as an untrusted writer.
  user_writes.push_back({.type = 0, .flags = 0, .mask = 0x1301BF, .sid = kUser});
  hooks::set_object_security(kFolder, kAdministrators, acl_bytes(user_writes));
  EXPECT_EQ(check(util::AclMode::site), "SITE_ACL_UNTRUSTED_WRITER");
  EXPECT_EQ(check(util::AclMode::native), "OK");

  hooks::set_object_security(kFolder, kAdministrators, std::nullopt);
  // A null DACL grants everyone access, and native mode refuses it.
  EXPECT_EQ(check(util::AclMode::native), "SITE_ACL_NULL_DACL");
}

TEST_F(FolderSecurity, RefusesUnreadableOwnersAndMalformedLists) {
  util::Bytes overrun = acl_bytes(administrative_full_control());
  // Byte 10 lies past the 8-byte ACL header, inside the first entry's header. Writing 0xFF there
  // leaves a list that fails to parse.
  overrun[8 + 2] = 0xFF;
  hooks::set_object_security(kFolder, kAdministrators, overrun);
  EXPECT_EQ(check(util::AclMode::site), "SITE_ACL_PARSE_FAILED");

  // Each owner is refused as unreadable: empty text, a sub-authority with a leading zero, a
  // cut-short SID, an account name, and revision 2.
  for (const char* owner : {"", "S-1-5-32-0544", "S-1-5-", "Administrators", "S-2-5-18"}) {
    hooks::set_object_security(kFolder, owner, acl_bytes(administrative_full_control()));
    EXPECT_EQ(check(util::AclMode::site), "SITE_ACL_OWNER_UNREADABLE") << owner;
  }
}

TEST_F(FolderSecurity, ReadsTheModeBitsOfAnUntouchedFolder) {
  // Mode bits are judged for the real process user, so these checks use current_user_sid instead
  // of kUser.
  const auto user = current_user_sid();
  ASSERT_TRUE(user);
  hooks::set_mode_bits(kFolder, 0700);
  EXPECT_TRUE(check_path_acl(*user, kFolder, util::AclMode::native));
  // With 0777 others may write, so native mode refuses as a broad writer, and site mode refuses
  // too with whatever code.
  hooks::set_mode_bits(kFolder, 0777);
  EXPECT_EQ(check_path_acl(*user, kFolder, util::AclMode::native).error(),
            util::ErrorCode(util::codes::NATIVE_ACL_BROAD_WRITER));
  EXPECT_FALSE(check_path_acl(*user, kFolder, util::AclMode::site));
}

TEST_F(FolderSecurity, AFolderWhoseNewObjectsAnyoneMayWriteIsRefused) {
  const auto user = current_user_sid();
  ASSERT_TRUE(user);
  hooks::set_mode_bits(kFolder, 0700);
  // A POSIX default ACL: user::rwx, group::---, other:: with the permissions given.
  const auto inheritable = [](std::uint8_t other) {
    // The attribute is a 4-byte header carrying version 2, then 8-byte entries. Each entry is a
    // 2-byte tag, a 2-byte permission set and a 4-byte id. The third entry's permissions are the
    // value passed as other.
    return util::Bytes{2, 0, 0,    0,    1,    0,    7,    0, 0xFF,  0xFF, 0xFF, 0xFF, 4,    0,
                       0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, other, 0,    0xFF, 0xFF, 0xFF, 0xFF};
  };
  // Permission 7 lets others write new objects, so both modes refuse.
  hooks::set_extended_attribute(kFolder, "system.posix_acl_default", inheritable(7));
  EXPECT_EQ(check_path_acl(*user, kFolder, util::AclMode::native).error(),
            util::ErrorCode(util::codes::NATIVE_ACL_BROAD_WRITER));
  EXPECT_FALSE(check_path_acl(*user, kFolder, util::AclMode::site));
  // Whoever creates an object may write it: the creator owner's entry passes.
  hooks::set_extended_attribute(kFolder, "system.posix_acl_default", inheritable(5));
  EXPECT_TRUE(check_path_acl(*user, kFolder, util::AclMode::native));
}

TEST_F(FolderSecurity, RefusesLinksAndReportsFailedCalls) {
  hooks::create_symbolic_link("C:\\ProgramData\\link", kFolder);
  // Through check_path_acl, the path walk's own refusal code is what comes back.
  EXPECT_EQ(check_path_acl(kUser, "C:\\ProgramData\\link", util::AclMode::site).error(),
            util::ErrorCode(guards::codes::REPARSE_PATH_REFUSED));
  // Read directly, as after a link planted behind the path check.
  EXPECT_EQ(read_object_security("C:\\ProgramData\\link").error(),
            util::ErrorCode(guards::codes::REPARSE_PATH_REFUSED));
  // A missing object fails at the open, with the not-found number attached.
  EXPECT_EQ(check_path_acl(kUser, "C:\\ProgramData\\missing", util::AclMode::site).error(),
            util::ErrorCode(guards::codes::SITE_ACL_OPEN_FAILED, platform::win_error::file_not_found));

  faults::reset();
  // Each fault stops read_object_security at a different step: the security query, the open, and
  // the handle information read. Each gives its own code with the injected number.
  faults::fail_call(FaultKind::security, 1, platform::win_error::access_denied);
  EXPECT_EQ(read_object_security(kFolder).error(),
            util::ErrorCode(guards::codes::SITE_ACL_QUERY_FAILED, platform::win_error::access_denied));
  faults::reset();
  faults::fail_call(FaultKind::open, 1, platform::win_error::access_denied);
  EXPECT_EQ(read_object_security(kFolder).error(),
            util::ErrorCode(guards::codes::SITE_ACL_OPEN_FAILED, platform::win_error::access_denied));
  faults::reset();
  faults::fail_call(FaultKind::file_info, 1, platform::win_error::io_device);
  EXPECT_EQ(read_object_security(kFolder).error(),
            util::ErrorCode(guards::codes::FILE_HANDLE_INFORMATION_FAILED, platform::win_error::io_device));
}

TEST(CurrentUserSid, IsTheProcessAccountOrReportsTheTokenFailure) {
  const auto user = current_user_sid();
  ASSERT_TRUE(user);
  // The process account is either LocalSystem or an account SID.
  EXPECT_TRUE(*user == "S-1-5-18" || util::is_account_sid(*user)) << *user;

  platform::faults::reset();
  // The first security call is the token open, and its failure is reported with its number.
  platform::faults::fail_call(FaultKind::security, 1, platform::win_error::access_denied);
  EXPECT_EQ(current_user_sid().error(),
            util::ErrorCode(guards::codes::TOKEN_OPEN_FAILED, platform::win_error::access_denied));
  // Resetting keeps the injected fault from reaching later tests.
  platform::faults::reset();
}

}  // namespace
}  // namespace kestrane::guards
