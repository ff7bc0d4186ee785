/*
 * Runs read_package_file and hold_directory on a real Windows scratch folder. Through helper child
 * processes, it checks that another process gets a sharing violation when it renames or deletes a
 * held folder, or any folder above a held file. The holds end when the result is destroyed, after
 * which the same rename succeeds.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "activation/package_file.h"
#include "platform/directory.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/machines/scratch_folder.h"
#include "support/tools/windows_test_child.h"

// The holds of a package file on Windows itself, against other processes.
namespace kestrane::activation {
namespace {

using test_support::ScratchFolderTest;
using test_support::windows_child::remove_elsewhere;
using test_support::windows_child::rename_elsewhere;

// Evaluated during static initialization, so this call runs before main and before any test in the
// process.
[[maybe_unused]] const bool started_as_child = test_support::windows_child::run_if_started_as_child();

class PackageHold : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    ASSERT_TRUE(platform::create_directory(path("pkg")));
    ASSERT_TRUE(platform::create_directory(path("pkg\\inner")));
    // Each test starts from pkg\inner\release.json holding the 14 bytes "verified bytes".
    make_file("pkg\\inner\\release.json", "verified bytes");
  }
  // The held file's folders below the drive's root, nearest first.
  std::vector<std::string> folders_above() const { return {path("pkg\\inner"), path("pkg"), root()}; }
};

TEST_F(PackageHold, NoOtherProcessRenamesOrDeletesAFolderAboveAHeldPackageFile) {
  {
    // A bound of 1024 is well above the file's 14 bytes, so only the holds are under test.
    const auto held = read_package_file(path("pkg\\inner\\release.json"), 1024);
    ASSERT_TRUE(held) << held.error().code;
    for (const auto& folder : folders_above()) {
      // The folder is printed, so a failure names which of the three was not protected.
      EXPECT_EQ(rename_elsewhere(folder), platform::win_error::sharing_violation) << folder;
      EXPECT_EQ(remove_elsewhere(folder), platform::win_error::sharing_violation) << folder;
    }
    // The refused attempts left the file exactly as it was read.
    EXPECT_TRUE(check_package_file_unchanged(*held));
  }
  // Released, the same rename goes ahead: the refusals were the holds'.
  EXPECT_EQ(rename_elsewhere(path("pkg")), 0u);
}

TEST_F(PackageHold, ARenameOfItsFolderWhileTheFileIsReadIsRefusedAndTheBytesAreTheHeldOnes) {
  // Starts with a message, so if the hook never fires, the comparison below prints "no rename was
  // tried".
  test_support::windows_child::ChildAnswer renamed{std::nullopt, "no rename was tried"};
  platform::faults::reset();
  // The rename is tried from inside the first read call, while the file is being read.
  platform::faults::before_call(platform::FaultKind::read, 1, [&] { renamed = rename_elsewhere(path("pkg")); });
  const auto held = read_package_file(path("pkg\\inner\\release.json"), 1024);
  platform::faults::reset();
  // The folders are already held when the file's bytes are read.
  EXPECT_EQ(renamed, platform::win_error::sharing_violation);
  ASSERT_TRUE(held) << held.error().code;
  // The read still returns the bytes written in SetUp.
  EXPECT_EQ(std::string(held->bytes.begin(), held->bytes.end()), "verified bytes");
  EXPECT_TRUE(check_package_file_unchanged(*held));
}

TEST_F(PackageHold, AHeldFolderIsNeitherRenamedNorDeletedByAnotherProcess) {
  ASSERT_TRUE(platform::create_directory(path("made")));
  // A folder held on its own, with no file below it, is protected the same way.
  const auto held = hold_directory(path("made"));
  ASSERT_TRUE(held) << held.error().code;
  EXPECT_EQ(rename_elsewhere(path("made")), platform::win_error::sharing_violation);
  EXPECT_EQ(remove_elsewhere(path("made")), platform::win_error::sharing_violation);
}

}  // namespace
}  // namespace kestrane::activation
