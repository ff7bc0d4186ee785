/*
 * Tests the folder operations list_directory, create_directory, rename_no_replace and
 * rename_directory_replace in a scratch folder. The checks cover case-insensitive matching of
 * names, the Windows error number each failure gives, and when a replacing folder rename is
 * refused. Where a system lacks a rename with POSIX semantics, the tests that depend on it are
 * skipped after the checks common to both.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/windows_numbers.h"
#include "support/machines/scratch_folder.h"

namespace kestrane::platform::windows_testing {
namespace {

using test_support::error_of;
using test_support::ScratchFolderTest;
using test_support::share_all;

using Folders = ScratchFolderTest;

// Listings come in no fixed order, so both sides are sorted before comparing.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Folders, AListingGivesEveryNameAsItWasMadeWithoutDotNames) {
  make_file("Mixed.Case.txt", "a");
  make_file("plain", "");
  ASSERT_TRUE(create_directory(path("Sub")));
  make_file("Sub\\inner.bin", "below");
  const auto names = list_directory(root());
  ASSERT_TRUE(names);
  // Only direct entries are listed: Sub's inner.bin is not among them.
  EXPECT_EQ(sorted(*names), (std::vector<std::string>{"Mixed.Case.txt", "Sub", "plain"}));
  // The same folder named in another case lists the same names.
  EXPECT_EQ(sorted(list_directory(path("SUB")).value()), (std::vector<std::string>{"inner.bin"}));
  ASSERT_TRUE(create_directory(path("empty")));
  EXPECT_TRUE(list_directory(path("empty")).value().empty());
  EXPECT_EQ(error_of(list_directory(path("missing"))), win_error::file_not_found);
  // A missing last folder gives file_not_found, while a missing folder above it gives
  // path_not_found.
  EXPECT_EQ(error_of(list_directory(path("missing\\deeper"))), win_error::path_not_found);
}

TEST_F(Folders, AListingTakesEveryBatchAndNeverListsAFile) {
  // Names long enough that the system hands them over in several batches.
  std::vector<std::string> made;
  // There are 600 names of 124 characters each: "1000" to "1599", each followed by 120 n's.
  for (int index = 0; index < 600; ++index) {
    made.push_back(std::to_string(1000 + index) + std::string(120, 'n'));
    make_file(made.back(), "");
  }
  const auto names = list_directory(root());
  ASSERT_TRUE(names);
  EXPECT_EQ(sorted(*names), sorted(made));
  // Listing a file is refused with directory_name_invalid rather than giving any names.
  EXPECT_EQ(error_of(list_directory(path(made.front()))), win_error::directory_name_invalid);
  // A held folder is listed all the same.
  ASSERT_TRUE(create_directory(path("held")));
  // The folder is held open sharing reading and writing but not deleting, and it must still list.
  const auto hold = open_file(path("held"), Access::read_control, Share::read | Share::write,
                              Disposition::open_existing, OpenFlags::backup_semantics);
  ASSERT_TRUE(hold);
  EXPECT_TRUE(list_directory(path("held")).value().empty());
}

TEST_F(Folders, CreatingAFolderNeedsItsParentAndAFreeNameInAnyCase) {
  ASSERT_TRUE(create_directory(path("Made")));
  EXPECT_EQ(error_of(create_directory(path("made"))), win_error::already_exists);
  make_file("taken", "");
  // A file's name blocks a folder of the same name in another case too.
  EXPECT_EQ(error_of(create_directory(path("TAKEN"))), win_error::already_exists);
  EXPECT_EQ(error_of(create_directory(path("no-parent\\child"))), win_error::path_not_found);
}

TEST_F(Folders, ARenameWithoutReplaceNeverTakesAnExistingName) {
  make_file("from.txt", "moving");
  make_file("there.txt", "staying");
  EXPECT_EQ(error_of(rename_no_replace(path("from.txt"), path("there.txt"))), win_error::already_exists);
  // The existing name is matched in any case.
  EXPECT_EQ(error_of(rename_no_replace(path("from.txt"), path("THERE.TXT"))), win_error::already_exists);
  ASSERT_TRUE(rename_no_replace(path("from.txt"), path("moved.txt")));
  ASSERT_TRUE(create_directory(path("folder")));
  // Folders are renamed as well as files.
  ASSERT_TRUE(rename_no_replace(path("folder"), path("renamed")));
  EXPECT_EQ(sorted(list_directory(root()).value()), (std::vector<std::string>{"moved.txt", "renamed", "there.txt"}));
  EXPECT_EQ(error_of(rename_no_replace(path("gone"), path("anywhere"))), win_error::file_not_found);
}

TEST_F(Folders, AHeldFileCannotBeRenamed) {
  make_file("held.txt", "held");
  // The holder shares only reading, so the rename is refused with sharing_violation.
  const auto holder =
      open_file(path("held.txt"), Access::read, Share::read, Disposition::open_existing, OpenFlags::none);
  ASSERT_TRUE(holder);
  EXPECT_EQ(error_of(rename_no_replace(path("held.txt"), path("free.txt"))), win_error::sharing_violation);
}

TEST_F(Folders, AReplacingFolderRenameNeverReplacesAFolderThatHoldsAnything) {
  ASSERT_TRUE(create_directory(path("staging")));
  make_file("staging\\member", "new");
  ASSERT_TRUE(create_directory(path("root")));
  make_file("root\\member", "old");
  const auto refused = rename_directory_replace(path("staging"), path("root"));
  ASSERT_FALSE(refused);
  // The refused rename left root with only its old member.
  EXPECT_EQ(sorted(list_directory(path("root")).value()), (std::vector<std::string>{"member"}));
  ASSERT_TRUE(rename_directory_replace(path("staging"), path("fresh")));
  EXPECT_EQ(sorted(list_directory(root()).value()), (std::vector<std::string>{"fresh", "root"}));
  // The refusal's number is checked last, so the checks common to both refusals run even where the
  // test is skipped.
  if (error_of(refused) == win_error::access_denied) {
    GTEST_SKIP() << "the refusal is access_denied, not dir_not_empty: this system has no rename with POSIX "
                    "semantics (FileRenameInfoEx), which alone tells a folder that holds something";
  }
  EXPECT_EQ(error_of(refused), win_error::dir_not_empty);
}

TEST_F(Folders, AReplacingFolderRenameReplacesAnEmptyFolder) {
  ASSERT_TRUE(create_directory(path("staging")));
  make_file("staging\\member", "new");
  ASSERT_TRUE(create_directory(path("root")));
  const auto replaced = rename_directory_replace(path("staging"), path("root"));
  // Some file systems refuse this rename over an empty folder with access_denied; the test is then
  // skipped.
  if (!replaced && error_of(replaced) == win_error::access_denied) {
    GTEST_SKIP() << "this file system does not carry out a rename with POSIX semantics over an empty folder";
  }
  ASSERT_TRUE(replaced);
  EXPECT_EQ(sorted(list_directory(root()).value()), (std::vector<std::string>{"root"}));
  // The staging folder now stands as root with its member, and staging itself is gone.
  EXPECT_EQ(sorted(list_directory(path("root")).value()), (std::vector<std::string>{"member"}));
}

}  // namespace
}  // namespace kestrane::platform::windows_testing
