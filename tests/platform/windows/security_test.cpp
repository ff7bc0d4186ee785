/*
 * Tests of reading and setting the security of files and directories. The fixture builds on a
 * scratch folder and records the process user's SID in SetUp. descriptor() builds a stated
 * descriptor from that SID, and security_of() opens a named entry for its security alone and reads
 * back the owner and access list the system holds. The tests compare what is read back with what
 * was stated. They check that a create with security refuses taken names in any letter case, as
 * well as unreadable SIDs, and that it opens files for write-through, which ntdll's file-mode
 * query reports.
 */
#include "platform/security.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/secured_create.h"
#include "platform/windows/object.h"
#include "platform/windows/win32.h"
// After windows.h, which it builds on.
#include <winternl.h>

#include "platform/windows_numbers.h"
#include "support/machines/scratch_folder.h"
#include "util/acl_codec.h"
#include "util/security_descriptor_text.h"

namespace kestrane::platform::windows_testing {
namespace {

using test_support::error_of;
using test_support::ScratchFolderTest;
using test_support::share_all;

// Trustee of the read-and-execute entry in descriptor().
constexpr const char* kEveryone = "S-1-1-0";
// Both inherit bits are set, so files and directories made under a secured directory take the
// entries as well.
constexpr std::uint8_t kInherit = util::kAceObjectInherit | util::kAceContainerInherit;

// Whether the system writes what goes to `handle` straight through to the
// disk (FILE_WRITE_THROUGH among the open's modes); none when it cannot say.
std::optional<bool> writes_through(const FileHandle& handle) {
  using Query = NTSTATUS(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
  // Looked up at run time, so a system without the export yields none instead of failing to load
  // the test.
  const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile");
  // FARPROC goes through void* to reach the typed pointer.
  const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(found));
  if (query == nullptr) return std::nullopt;
  IO_STATUS_BLOCK status{};
  FILE_MODE_INFORMATION mode{};
  // Any nonzero status counts as failure, so informational statuses also give none.
  if (query(windows::handle_of(handle), &status, &mode, sizeof(mode), FileModeInformation) != 0) return std::nullopt;
  // The write-through bit of the mode mask, which the open's FILE_WRITE_THROUGH sets.
  constexpr ULONG kWriteThrough = 0x2;
  return (mode.Mode & kWriteThrough) != 0;
}

// Each test gets a fresh scratch folder and the SID of the user the process runs as.
class Security : public ScratchFolderTest {
 protected:
  // A fatal failure here returns from SetUp, and gtest then skips the test body, so no test runs
  // with an empty user_.
  void SetUp() override {
    ScratchFolderTest::SetUp();
    const auto user = process_user_sid();
    ASSERT_TRUE(user);
    user_ = *user;
  }

  // Owned by this process's user, who alone may change it; everyone may read.
  util::SecurityDescriptor descriptor() const {
    // The user is both owner and group, and the first entry grants the user full control ahead of
    // everyone's read-and-execute.
    return {user_,
            user_,
            true,
            {{util::kAceAccessAllowed, kInherit, util::kMaskFullControl, user_},
             {util::kAceAccessAllowed, kInherit, util::kMaskReadExecute, kEveryone}}};
  }

  // Opens with only the security access, because the test below shows that adding another access
  // fails. Backup semantics lets a directory be opened, and open_reparse_point reads a link itself
  // and not its target.
  RawObjectSecurity security_of(std::string_view name) const {
    const auto handle = open_file(path(name), Access::security, share_all, Disposition::open_existing,
                                  OpenFlags::backup_semantics | OpenFlags::open_reparse_point);
    EXPECT_TRUE(handle);
    const auto security = object_security(*handle);
    EXPECT_TRUE(security);
    return *security;
  }

  // SID string of the process user, set in SetUp and used as owner and trustee.
  std::string user_;
};

TEST_F(Security, TheProcessUserIsAnAccountSid) {
  // A SID that the codec cannot encode would make every descriptor built from it unusable.
  EXPECT_TRUE(util::encode_sid(user_)) << user_;
  // rfind from position 0 is a starts-with check.
  EXPECT_EQ(user_.rfind("S-1-5-", 0), 0u) << user_;
}

TEST_F(Security, AnObjectReportsItsOwnerAndAnAccessList) {
  make_file("plain.txt", "x");
  const auto security = security_of("plain.txt");
  EXPECT_EQ(security.owner_sid, user_);
  ASSERT_TRUE(security.dacl);
  EXPECT_TRUE(util::parse_acl(*security.dacl));
}

// A handle with no access can still give file information, but reading its security is refused
// with access_denied.
TEST_F(Security, OnlyAnOpenForSecurityReadsIt) {
  // An open for no access reads attributes, which no access list withholds,
  // and nothing more; the security takes READ_CONTROL, asked for by name.
  make_file("plain.txt", "x");
  const auto bare = open_file(path("plain.txt"), Access::none, share_all, Disposition::open_existing, OpenFlags::none);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(file_information(*bare));
  EXPECT_EQ(error_of(object_security(*bare)), win_error::access_denied);
  // The same file read through security_of gives its owner, so the refusal above comes from the
  // handle's access and not from the file.
  EXPECT_EQ(security_of("plain.txt").owner_sid, user_);
  // It stands alone, as a hold does.
  EXPECT_EQ(error_of(open_file(path("plain.txt"), Access::security | Access::read, share_all,
                               Disposition::open_existing, OpenFlags::none)),
            win_error::invalid_parameter);
}

// A secured directory is made first, then a file inside it is made with the same descriptor, and
// both are read back.
TEST_F(Security, CreatedWithSecurityReadsBackAsStated) {
  ASSERT_TRUE(create_directory_with_security(path("secured"), descriptor()));
  const auto file = create_file_with_security(path("secured\\file"), Access::read | Access::write, Share::none,
                                              OpenFlags::open_reparse_point, descriptor());
  ASSERT_TRUE(file);
  // Written straight to the disk, as a staging file must be; a plain create is not.
  EXPECT_EQ(writes_through(*file), true);
  const auto plain =
      open_file(path("secured\\plain"), Access::write, Share::none, Disposition::create_new, OpenFlags::none);
  ASSERT_TRUE(plain);
  EXPECT_EQ(writes_through(*plain), false);
  // The directory and the file are checked alike; SCOPED_TRACE names which one failed.
  for (const char* name : {"secured", "secured\\file"}) {
    SCOPED_TRACE(name);
    const auto security = security_of(name);
    EXPECT_EQ(security.owner_sid, user_);
    ASSERT_TRUE(security.dacl);
    const auto entries = util::parse_acl(*security.dacl);
    ASSERT_TRUE(entries);
    // Every stated entry is there, in the stated order.
    const std::vector<util::AclEntry> stated = descriptor().dacl;
    std::vector<util::AclEntry> stated_ones;
    // Keeps only the entries that were stated, in the order read, so extra entries the system adds
    // are dropped while the stated order is still checked.
    for (const auto& entry : *entries) {
      if (std::find(stated.begin(), stated.end(), entry) != stated.end()) stated_ones.push_back(entry);
    }
    EXPECT_EQ(stated_ones, stated);
    // Skips only after the stated entries have passed, and only when the system added entries of
    // its own.
    if (*entries != stated) {
      GTEST_SKIP() << "this system adds entries of its own to the protected access list an object is created "
                      "with (wine puts one for local system first), so the exact list cannot be shown here";
    }
  }
}

// Names collide whatever their letter case: "folder" meets "Folder" and "FILE" meets "file".
TEST_F(Security, ACreateWithSecurityNeverTakesATakenName) {
  make_file("file", "x");
  ASSERT_TRUE(create_directory(path("Folder")));
  // A directory over a directory, or over a file, gives already_exists; a file over a file gives
  // file_exists.
  EXPECT_EQ(error_of(create_directory_with_security(path("folder"), descriptor())), win_error::already_exists);
  EXPECT_EQ(error_of(create_directory_with_security(path("FILE"), descriptor())), win_error::already_exists);
  EXPECT_EQ(
      error_of(create_file_with_security(path("File"), Access::write, Share::none, OpenFlags::none, descriptor())),
      win_error::file_exists);
  EXPECT_EQ(error_of(create_directory_with_security(path("missing\\x"), descriptor())), win_error::path_not_found);
  auto unreadable = descriptor();
  // An entry whose SID cannot be encoded makes the whole create fail with not_supported.
  unreadable.dacl.push_back({util::kAceAccessAllowed, 0, util::kMaskReadExecute, "S-1-not-a-sid"});
  EXPECT_EQ(error_of(create_directory_with_security(path("never"), unreadable)), win_error::not_supported);
  // Only "file" and "Folder" remain, so none of the refused creates left anything behind.
  EXPECT_EQ(list_directory(root()).value().size(), 2u);
}

}  // namespace
}  // namespace kestrane::platform::windows_testing
