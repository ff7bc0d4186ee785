/*
 * Checks folder listing, folder renaming and folder creation on the private drives fixture,
 * including the Windows error number each failure carries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/machines/private_drives.h"

namespace kestrane::platform {
namespace {

using namespace testing;

class Directories : public test_support::PrivateDrivesTest {};

// The tests do not rely on the listing's order, so a list of several names is sorted before it is
// compared.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Directories, ListsNamesWithoutDotEntries) {
  make_folder("C:\\d");
  // An empty folder lists nothing: there are no "." or ".." entries.
  EXPECT_TRUE(list_directory("C:\\d").value().empty());
  make_file("C:\\d\\b", "");
  make_folder("C:\\d\\a");
  make_file("C:\\d\\.hidden", "");
  // A name that starts with a dot is an ordinary entry.
  EXPECT_EQ(sorted(list_directory("C:\\d").value()), (std::vector<std::string>{".hidden", "a", "b"}));
}

TEST_F(Directories, ListingNeedsAFolder) {
  make_file("C:\\file", "");
  // A missing folder gives path_not_found when listed, while the rename test below gets
  // file_not_found for a missing source.
  EXPECT_EQ(error_of(list_directory("C:\\missing")), win_error::path_not_found);
  EXPECT_EQ(error_of(list_directory("C:\\missing\\deeper")), win_error::path_not_found);
  EXPECT_EQ(error_of(list_directory("C:\\file")), win_error::directory_name_invalid);
}

TEST_F(Directories, RenameMovesAFolderAndReplacesOnlyAnEmptyOne) {
  make_folder("C:\\staging");
  make_file("C:\\staging\\member", "m");
  make_folder("C:\\empty_target");
  make_folder("C:\\full_target");
  make_file("C:\\full_target\\x", "");

  // A target that holds an entry is refused, and the source stays where it was, as the next rename
  // shows.
  EXPECT_EQ(error_of(rename_directory_replace("C:\\staging", "C:\\full_target")), win_error::dir_not_empty);
  ASSERT_TRUE(rename_directory_replace("C:\\staging", "C:\\empty_target"));
  EXPECT_EQ(list_directory("C:\\empty_target").value(), std::vector<std::string>{"member"});
  EXPECT_EQ(error_of(path_attributes_no_follow("C:\\staging")), win_error::file_not_found);

  // The destination may also be a name that does not exist yet.
  ASSERT_TRUE(rename_directory_replace("C:\\empty_target", "C:\\final"));
  EXPECT_EQ(list_directory("C:\\final").value(), std::vector<std::string>{"member"});
}

TEST_F(Directories, RenameFailuresCarryTheirNumbers) {
  make_folder("C:\\source");
  make_file("C:\\file", "");
  EXPECT_EQ(error_of(rename_directory_replace("C:\\missing", "C:\\target")), win_error::file_not_found);
  EXPECT_EQ(error_of(rename_directory_replace("C:\\source", "C:\\missing\\target")), win_error::path_not_found);
  // A file at the destination gives access_denied, not dir_not_empty.
  EXPECT_EQ(error_of(rename_directory_replace("C:\\source", "C:\\file")), win_error::access_denied);
}

TEST_F(Directories, CreatedFolderIsFlushedIntoItsParent) {
  faults::reset();
  // Creating a folder also flushes its parent once, which makes its name durable.
  ASSERT_TRUE(create_directory("C:\\new"));
  EXPECT_EQ(faults::calls(FaultKind::create_directory), 1u);
  EXPECT_EQ(faults::calls(FaultKind::flush), 1u);
  EXPECT_EQ(path_attributes_no_follow("C:\\new").value().attributes, file_attribute::directory);
}

}  // namespace
}  // namespace kestrane::platform
