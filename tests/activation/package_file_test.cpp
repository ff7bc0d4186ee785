/*
 * Tests read_package_file and check_package_file_unchanged on a private drive. A read returns the
 * file's bytes, its identity (size, link count, last write time) and handles on the folders above
 * it, and keeps them open until it is released or destroyed. The fault hooks count platform calls
 * and can run code before a chosen one, so a test can swap a file or folder for a link at a given
 * open, or grow the file before it is read. Child processes act as other programs, so the holds'
 * sharing modes are seen from outside, and every failure is checked by its error code.
 */
#include "activation/package_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "activation/codes.h"
#include "platform/directory.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/child_bodies.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/machines/process_flags.h"

namespace kestrane::activation {
namespace {

namespace faults = platform::faults;
namespace hooks = platform::test_hooks;
using platform::FaultKind;
using test_support::make_file;
using test_support::make_folder;

constexpr const char* kFile = "C:\\pkg\\release.json";
// The folders above kFile, each held while it is.
constexpr std::uint64_t kParents = 2;

// In a child: holds `arguments[0]` open for writing (sharing reading and
// writing), makes `arguments[1]`, then waits for `arguments[2]`.
KESTRANE_CHILD_BODY(hold_for_writing) {
  // Sharing reading and writing with others means the parent's own open is refused only because
  // this process already has write access.
  const auto held =
      platform::open_file(arguments.at(0), platform::Access::write, platform::Share::read | platform::Share::write,
                          platform::Disposition::open_existing, platform::OpenFlags::none);
  // Exit code 2 tells the parent the hold was never set up. The folder made at arguments[1] is the
  // parent's sign that the file is held.
  if (!held || !platform::create_directory(arguments.at(1))) return 2;
  // Keeps the handle open until the parent makes the folder named by arguments[2].
  test_support::wait_for_flag_from_parent(arguments.at(2));
  return 0;
}

// In a child: the Windows error of the rename, 0 when it went ahead.
KESTRANE_CHILD_BODY(rename_elsewhere) {
  const auto renamed = platform::rename_directory_replace(arguments.at(0), arguments.at(1));
  // An exit status carries only the error's low byte. A failure with no OS error reports 1, so it
  // still differs from success.
  return renamed ? 0 : static_cast<int>(renamed.error().os_error.value_or(1) & 0xFF);
}

// In a child: the Windows error of a write open, 0 when it was granted.
KESTRANE_CHILD_BODY(open_for_writing) {
  const auto opened = platform::open_file(arguments.at(0), platform::Access::write, platform::Share::read,
                                          platform::Disposition::open_existing, platform::OpenFlags::none);
  return opened ? 0 : static_cast<int>(opened.error().os_error.value_or(1) & 0xFF);
}

// Expects a failed read and gives its error. Given a success, it returns PACKAGE_READ, so the
// comparison that follows fails on a code instead of reading the error of a success.
util::ErrorCode error_of(const util::Result<PackageFile>& read) {
  EXPECT_FALSE(read);
  return read ? util::ErrorCode(codes::PACKAGE_READ) : read.error();
}

class HeldFiles : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    // Every test starts with an empty C:\pkg on fresh private drives.
    make_folder("C:\\pkg");
  }

  // Nothing of a failed read stays held: the package folder moves freely.
  static void expect_nothing_held() {
    // If any handle from the read were still open, this rename would fail and its error would be
    // printed.
    const auto moved = platform::rename_directory_replace("C:\\pkg", "C:\\moved");
    EXPECT_TRUE(moved) << moved.error();
    // Moves the folder back, so later steps find C:\pkg again.
    EXPECT_TRUE(platform::rename_directory_replace("C:\\moved", "C:\\pkg"));
  }
};

TEST_F(HeldFiles, ReadsAFileOfItsBoundAndRefusesOneByteMore) {
  // Exactly 64 bytes against a bound of 64 is read: the bound is inclusive.
  make_file(kFile, std::string(64, 'a'));
  const auto read = read_package_file(kFile, 64);
  ASSERT_TRUE(read) << read.error().code;
  EXPECT_EQ(read->bytes, util::Bytes(64, 'a'));
  EXPECT_EQ(read->identity.size, 64u);
  EXPECT_EQ(read->identity.link_count, 1u);
  EXPECT_EQ(read->parent_handles.size(), kParents);
  EXPECT_TRUE(check_package_file_unchanged(*read));

  // One byte past the bound gets the same code as a link or a wrong type.
  make_file("C:\\pkg\\root.hex", std::string(65, 'a'));
  EXPECT_EQ(error_of(read_package_file("C:\\pkg\\root.hex", 64)).code, codes::PACKAGE_TYPE_LINK_OR_BOUND);
  // An empty file is read and gives no bytes, not an error.
  make_file("C:\\pkg\\empty", "");
  const auto empty = read_package_file("C:\\pkg\\empty", 64);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes.empty());
}

TEST_F(HeldFiles, RefusesWhatIsNotOneFileUnderOneName) {
  make_file(kFile, "{}");
  // A second name raises the link count to 2, and a file with more than one name is refused.
  hooks::create_hard_link(kFile, "C:\\pkg\\second-name");
  EXPECT_EQ(error_of(read_package_file(kFile, 64)).code, codes::PACKAGE_TYPE_LINK_OR_BOUND);
  // A missing path and a folder both fail at the hold, with the same code.
  EXPECT_EQ(error_of(read_package_file("C:\\pkg\\missing.json", 64)).code, codes::PACKAGE_FILE_HOLD);
  EXPECT_EQ(error_of(read_package_file("C:\\pkg", 64)).code, codes::PACKAGE_FILE_HOLD);
  // A link in place of the file or of a folder, there before the path guard ran.
  make_file("C:\\elsewhere", "{}");
  hooks::create_symbolic_link("C:\\pkg\\linked.json", "C:\\elsewhere");
  EXPECT_EQ(error_of(read_package_file("C:\\pkg\\linked.json", 64)).code, "REPARSE_PATH_REFUSED");
  hooks::create_symbolic_link("C:\\linked-pkg", "C:\\pkg");
  // Here the link is a folder of the path, not its last part, and it is refused just the same.
  EXPECT_EQ(error_of(read_package_file("C:\\linked-pkg\\second-name", 64)).code, "REPARSE_PATH_REFUSED");
  // None of the refused reads above leaves a handle behind.
  expect_nothing_held();
}

// Counts the opens of a clean read: the path guard's, then each folder's, then the file's.
std::uint64_t opens_of_a_read(const char* path) {
  // Resetting first means the count holds only this read's opens. The read is destroyed at the end
  // of its scope, before the count is taken.
  faults::reset();
  { const auto read = read_package_file(path, 64); }
  return faults::calls(FaultKind::open);
}

TEST_F(HeldFiles, ALinkPutInPlaceAfterThePathGuardIsOpenedItselfNeverFollowed) {
  make_file(kFile, "{}");
  make_file("C:\\elsewhere", "{}");
  // Example: if a clean read made 4 opens (the path guard, two folder holds, the file), the file's
  // open would be the 4th, and 4 - kParents = 2 would be the first folder hold.
  const std::uint64_t opens = opens_of_a_read(kFile);
  // The host paths let std::rename and std::remove act on the drive's files directly, not through
  // the platform calls being counted.
  const std::string host_file = *hooks::host_path_of(kFile);
  const std::string host_folder = *hooks::host_path_of("C:\\pkg");

  // The file swapped for a link just before it is opened.
  faults::reset();
  // Fires just before the file's open, after the path guard has already passed the real file.
  faults::before_call(FaultKind::open, opens, [&] {
    ASSERT_EQ(std::rename(host_file.c_str(), (host_file + ".real").c_str()), 0);
    hooks::create_symbolic_link(kFile, "C:\\elsewhere");
  });
  // The link is opened itself rather than followed, and the link is refused as a wrong type.
  EXPECT_EQ(error_of(read_package_file(kFile, 64)).code, codes::PACKAGE_TYPE_LINK_OR_BOUND);
  faults::reset();
  // Removes the link and restores the real file for the next case.
  ASSERT_EQ(std::remove(host_file.c_str()), 0);
  ASSERT_EQ(std::rename((host_file + ".real").c_str(), host_file.c_str()), 0);

  // The nearest folder swapped for a link just before it is held.
  faults::before_call(FaultKind::open, opens - kParents, [&] {
    ASSERT_EQ(std::rename(host_folder.c_str(), (host_folder + "-real").c_str()), 0);
    hooks::create_symbolic_link("C:\\pkg", "C:\\pkg-real");
  });
  // The swapped folder is refused as a reparse point, so the read never reaches the file.
  EXPECT_EQ(error_of(read_package_file(kFile, 64)).code, codes::PACKAGE_PARENT_REPARSE_OR_TYPE);
  faults::reset();
}

TEST_F(HeldFiles, AFileAnotherProcessHoldsForWritingIsRefused) {
  make_file(kFile, "{}");
  // The child's arguments: the file to hold, the folder it makes once holding it, and the folder
  // that lets it finish.
  auto writer = hooks::start_child_process(hold_for_writing, {kFile, "C:\\holding", "C:\\go"});
  ASSERT_TRUE(test_support::wait_for_flag("C:\\holding", writer));
  const auto read = read_package_file(kFile, 64);
  EXPECT_EQ(error_of(read).code, codes::PACKAGE_FILE_HOLD);
  // The error keeps the system's code from the refused open.
  EXPECT_EQ(error_of(read).os_error, platform::win_error::sharing_violation);
  // Lets the child close its handle and exit with 0.
  make_folder("C:\\go");
  EXPECT_EQ(writer.wait(), 0);
}

TEST_F(HeldFiles, WhileHeldNobodyWritesTheFileOrMovesItsFolders) {
  make_folder("C:\\pkg\\inner");
  make_file("C:\\pkg\\inner\\f", "{}");
  auto read = read_package_file("C:\\pkg\\inner\\f", 64);
  ASSERT_TRUE(read);
  const int refused = platform::win_error::sharing_violation;
  // While the read is alive, a second process can neither open the file for writing nor rename the
  // folder that holds it or the folder above that one.
  EXPECT_EQ(hooks::run_in_child_process(open_for_writing, {"C:\\pkg\\inner\\f"}), refused);
  EXPECT_EQ(hooks::run_in_child_process(rename_elsewhere, {"C:\\pkg\\inner", "C:\\pkg\\other"}), refused);
  EXPECT_EQ(hooks::run_in_child_process(rename_elsewhere, {"C:\\pkg", "C:\\other"}), refused);
  // Released, it holds nothing.
  read->release();
  // After release, the rename that was refused just before now goes ahead.
  EXPECT_EQ(hooks::run_in_child_process(rename_elsewhere, {"C:\\pkg", "C:\\other"}), 0);
}

TEST_F(HeldFiles, ALaterCheckCatchesAChangedLastWriteTime) {
  make_file(kFile, "{}");
  const auto read = read_package_file(kFile, 64);
  ASSERT_TRUE(read);
  // A later last write time is enough on its own, with the size and link count unchanged.
  hooks::set_last_write_time(kFile, read->identity.last_write_time + 10'000'000);
  const auto checked = check_package_file_unchanged(*read);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, codes::PACKAGE_CHANGED);
}

TEST_F(HeldFiles, AFileThatGrowsWhileItIsReadIsRefused) {
  make_file(kFile, "{}");
  // The file grows from 2 bytes to 3 just before the first read call. The append ignores the share
  // mode, so the read's hold does not stop it.
  faults::before_call(FaultKind::read, 1,
                      [] { hooks::append_ignoring_share_mode(kFile, test_support::bytes_of("x")); });
  EXPECT_EQ(error_of(read_package_file(kFile, 64)).code, codes::PACKAGE_CHANGED);
  // Clears the hook, so it cannot fire in a later test.
  faults::reset();
}

}  // namespace
}  // namespace kestrane::activation
