/*
 * Tests turning a fixed Windows security descriptor into POSIX owner, group, mode and access ACL,
 * and refusing descriptors that cannot be mapped. Folders and files are then created with that
 * security, and their DACL is read back through object_security. Further tests cover
 * rename_no_replace, which names open_volume accepts, and what a power cut keeps before and after
 * a volume flush.
 */
#include "platform/secured_create.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/crash_model.h"
#include "platform/directory.h"
#include "platform/fault_injection.h"
#include "platform/posix/security_realisation.h"
#include "platform/posix/sid_mapping.h"
#include "platform/security.h"
#include "platform/volume.h"
#include "platform/windows_numbers.h"
#include "support/machines/private_drives.h"
#include "util/acl_codec.h"

namespace kestrane::platform {
namespace {

using namespace testing;

constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kOperator = "S-1-5-21-1-2-3-1000";
constexpr std::uint8_t kInherit = util::kAceObjectInherit | util::kAceContainerInherit;

// Owner and group are Administrators and the DACL is protected; all four allow entries inherit to
// files and folders, and only the operator's mask varies.
util::SecurityDescriptor fixed(std::uint32_t operator_mask) {
  return {kAdministrators,
          kAdministrators,
          true,
          {{util::kAceAccessAllowed, kInherit, util::kMaskFullControl, kSystem},
           {util::kAceAccessAllowed, kInherit, util::kMaskFullControl, kAdministrators},
           {util::kAceAccessAllowed, kInherit, util::kMaskFullControl, kInstaller},
           {util::kAceAccessAllowed, kInherit, operator_mask, kOperator}}};
}

// The operator's named-user entry of a POSIX ACL value, as the kernel lays it out.
util::Bytes acl_with_operator(std::uint8_t permissions) {
  return {2, 0,    0,    0,    1,    0,    7,    0, 0xFF, 0xFF, 0xFF, 0xFF, 2,    0,    permissions,
          0, 0xE8, 3,    0,    0,    4,    0,    7, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0,
          7, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
}

TEST(SecurityRealisation, TheFixedDescriptorBecomesOwnerGroupAndOneNamedUser) {
  // Read-execute for the operator gives uid 0, gid 0, mode 0770 and operator permissions 5.
  const auto read_only = posix::posix_security_for(fixed(util::kMaskReadExecute), false);
  ASSERT_TRUE(read_only);
  EXPECT_EQ(read_only->uid, 0u);
  EXPECT_EQ(read_only->gid, 0u);
  EXPECT_EQ(read_only->mode, 0770u);
  EXPECT_EQ(read_only->access_acl, acl_with_operator(5));
  // The operator may write the folder, never delete what others made in it.
  const auto writable_folder = posix::posix_security_for(fixed(0x1301bf), true);
  ASSERT_TRUE(writable_folder);
  EXPECT_EQ(writable_folder->mode, 03770u);
  EXPECT_EQ(writable_folder->access_acl, acl_with_operator(7));
  EXPECT_EQ(posix::posix_security_for(fixed(0x1301bf), false)->mode, 0770u);
  EXPECT_EQ(posix::posix_security_for(fixed(util::kMaskFullControl), true)->mode, 0770u);
}

TEST(SecurityRealisation, RefusesWhatThisBackendCannotMean) {
  // Each copy changes one thing: operator as owner, another group, an unprotected DACL, a deny
  // entry for the operator, or an account of another domain; every one must be refused.
  std::vector<util::SecurityDescriptor> refused(5, fixed(util::kMaskReadExecute));
  refused[0].owner_sid = kOperator;
  refused[1].group_sid = "S-1-1-0";
  refused[2].dacl_protected = false;
  refused[3].dacl[3].type = util::kAceAccessDenied;
  refused[4].dacl[3].sid = "S-1-5-21-9-9-9-1000";  // an account of another domain
  for (const auto& descriptor : refused) EXPECT_FALSE(posix::posix_security_for(descriptor, false));
}

class SecuredCreate : public test_support::PrivateDrivesTest {
 protected:
  std::vector<util::AclEntry> entries_of(std::string_view path) {
    const auto handle = open_attributes(path);
    EXPECT_TRUE(handle);
    // The owner reads back as System, not the Administrators the descriptor named.
    const auto security = object_security(*handle).value();
    EXPECT_EQ(security.owner_sid, kSystem);
    return util::parse_acl(security.dacl.value()).value();
  }
};

TEST_F(SecuredCreate, ReadsBackAsTheDescriptorSaysForFoldersAndFiles) {
  ASSERT_TRUE(create_directory_with_security("C:\\native", fixed(0x1301bf)));
  const auto file = create_file_with_security("C:\\native\\f", Access::read | Access::write, Share::none,
                                              OpenFlags::open_reparse_point, fixed(util::kMaskReadExecute));
  ASSERT_TRUE(file);
  const auto allow = [](std::uint32_t mask, const char* sid) {
    return util::AclEntry{util::kAceAccessAllowed, 0, mask, sid};
  };
  // Read back, entries carry no inherit flags and come in the order System, operator,
  // Administrators; the Installer entry is absent and Administrators hold kMaskModify.
  EXPECT_EQ(entries_of("C:\\native"),
            (std::vector<util::AclEntry>{allow(util::kMaskFullControl, kSystem), allow(posix::kMaskModify, kOperator),
                                         allow(posix::kMaskModify, kAdministrators)}));
  EXPECT_EQ(entries_of("C:\\native\\f"), (std::vector<util::AclEntry>{allow(util::kMaskFullControl, kSystem),
                                                                      allow(util::kMaskReadExecute, kOperator),
                                                                      allow(posix::kMaskModify, kAdministrators)}));
  // Nothing but the two names is left in the folders.
  EXPECT_EQ(list_directory("C:\\").value(), std::vector<std::string>{"native"});
  EXPECT_EQ(list_directory("C:\\native").value(), std::vector<std::string>{"f"});
}

TEST_F(SecuredCreate, NeverTakesATakenNameAndRefusesWhatCannotBeMeant) {
  make_folder("C:\\taken");
  make_file("C:\\file", "x");
  // A taken name is refused whether a folder or a file holds it.
  EXPECT_EQ(error_of(create_directory_with_security("C:\\taken", fixed(0x1301bf))), win_error::already_exists);
  EXPECT_EQ(error_of(create_directory_with_security("C:\\file", fixed(0x1301bf))), win_error::already_exists);
  EXPECT_EQ(error_of(create_file_with_security("C:\\file", Access::write, Share::none, OpenFlags::none,
                                               fixed(util::kMaskReadExecute))),
            win_error::file_exists);
  EXPECT_EQ(error_of(create_directory_with_security("C:\\missing\\x", fixed(0x1301bf))), win_error::path_not_found);
  auto unprotected = fixed(0x1301bf);
  unprotected.dacl_protected = false;
  // An unprotected DACL is not_supported and creates nothing: the root still holds only the two
  // names made above, and the file keeps its content.
  EXPECT_EQ(error_of(create_directory_with_security("C:\\new", unprotected)), win_error::not_supported);
  EXPECT_EQ(list_directory("C:\\").value().size(), 2u);
  EXPECT_EQ(read_all(open_exclusive("C:\\file", Disposition::open_existing).value()), bytes_of("x"));
}

TEST_F(SecuredCreate, RenameNeverReplaces) {
  make_file("C:\\a", "a");
  make_file("C:\\b", "b");
  make_folder("C:\\d");
  // An existing file or folder at the target gives already_exists; a missing source gives
  // file_not_found.
  EXPECT_EQ(error_of(rename_no_replace("C:\\a", "C:\\b")), win_error::already_exists);
  EXPECT_EQ(error_of(rename_no_replace("C:\\a", "C:\\d")), win_error::already_exists);
  EXPECT_EQ(error_of(rename_no_replace("C:\\missing", "C:\\c")), win_error::file_not_found);
  {
    const auto held = open_exclusive("C:\\a", Disposition::open_existing);
    ASSERT_TRUE(held);
    // A no-sharing open of the source makes the rename fail with sharing_violation.
    EXPECT_EQ(error_of(rename_no_replace("C:\\a", "C:\\c")), win_error::sharing_violation);
  }
  // With the handle closed the move into the folder succeeds and b is untouched.
  ASSERT_TRUE(rename_no_replace("C:\\a", "C:\\d\\c"));
  EXPECT_EQ(read_all(open_exclusive("C:\\d\\c", Disposition::open_existing).value()), bytes_of("a"));
  EXPECT_EQ(read_all(open_exclusive("C:\\b", Disposition::open_existing).value()), bytes_of("b"));
}

TEST_F(SecuredCreate, OnlyAVolumeNameOpensAVolume) {
  for (const char* name : {"C:", "C:\\", "\\\\.\\C:\\", "\\\\.\\1:", "\\\\?\\C:", "\\\\.\\CC:"}) {
    EXPECT_EQ(error_of(open_volume(name)), win_error::invalid_name) << name;
  }
  // A well-formed name for an absent drive is file_not_found; the letter's case does not matter.
  EXPECT_EQ(error_of(open_volume("\\\\.\\Q:")), win_error::file_not_found);
  for (const char* name : {"\\\\.\\C:", "\\\\.\\c:"}) {
    const auto volume = open_volume(name);
    ASSERT_TRUE(volume) << name;
    EXPECT_TRUE(flush_volume(*volume));
  }
}

// A volume flush makes what was written and named durable at once, and what
// a cut brings back keeps its owner and its ACL.
TEST_F(SecuredCreate, AVolumeFlushIsDurableAndACutKeepsSecurity) {
  // Recording restarts each pass, so each cut affects only that pass's folder and file.
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed);
    const std::string folder = flushed ? "C:\\flushed" : "C:\\unflushed";
    const std::string data = folder + "\\data";
    crash_model::start_recording();
    ASSERT_TRUE(create_directory_with_security(folder, fixed(0x1301bf)));
    {
      auto file = open_file(data, Access::write, Share::none, Disposition::create_new, OpenFlags::none);
      ASSERT_TRUE(file);
      ASSERT_TRUE(write(*file, bytes_of("unflushed")));
    }
    if (flushed) {
      ASSERT_TRUE(flush_volume(open_volume("\\\\.\\C:").value()));
    }
    // Unflushed names and data are both dropped.
    crash_model::cut_power({crash_model::UnflushedNames::lost, crash_model::UnflushedData::lost});
    // The folder's name was flushed into its parent as it was made; the
    // file's content only by the volume flush.
    EXPECT_EQ(read_all(open_exclusive(data, Disposition::open_existing).value()),
              flushed ? bytes_of("unflushed") : util::Bytes{});
    const auto entries = entries_of(folder);
    // After the cut the folder's DACL still reads back with three entries, the operator's modify
    // entry second.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], (util::AclEntry{util::kAceAccessAllowed, 0, posix::kMaskModify, kOperator}));
  }
}

}  // namespace
}  // namespace kestrane::platform
