/*
 * Tests create_file_in, which makes a new file by name inside a folder held open by a handle
 * rather than reached by a path. The fixture opens the scratch root with backup semantics in SetUp
 * and releases that handle in TearDown before the base removes the folder. create_in asks for read
 * and write access with no sharing and passes open_reparse_point, so a link at the name is not
 * followed. Each test then checks by path what was or was not made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/windows_numbers.h"
#include "support/machines/scratch_folder.h"
#include "util/bytes.h"

namespace kestrane::platform::windows_testing {
namespace {

using test_support::error_of;
using test_support::share_all;

class CreateInFolder : public test_support::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    auto held = open_file(root(), Access::read, share_all, Disposition::open_existing, OpenFlags::backup_semantics);
    ASSERT_TRUE(held);
    folder_ = std::move(*held);
  }
  // The folder handle is released before the base TearDown so that the scratch folder can be
  // removed.
  void TearDown() override {
    folder_ = FileHandle();
    ScratchFolderTest::TearDown();
  }

  util::Result<FileHandle> create_in(std::string_view name) const {
    return create_file_in(folder_, name, Access::read | Access::write, Share::none, OpenFlags::open_reparse_point);
  }

  FileHandle folder_;
};

util::Result<FileHandle> open_by_path(const std::string& path) {
  return open_file(path, Access::read, share_all, Disposition::open_existing, OpenFlags::none);
}

TEST_F(CreateInFolder, MakesAFileInTheHeldFolderThatItsCreatorHolds) {
  {
    const auto file = create_in("new.marker");
    ASSERT_TRUE(file);
    // With no sharing, an open by path while the creator still holds the file fails with
    // sharing_violation.
    EXPECT_EQ(error_of(open_by_path(path("new.marker"))), win_error::sharing_violation);
    const std::string content = "marker";
    const util::ByteView bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    ASSERT_EQ(write(*file, bytes).value(), content.size());
    ASSERT_TRUE(flush(*file));
  }
  const auto reopened = open_by_path(path("new.marker"));
  ASSERT_TRUE(reopened);
  // The six bytes of "marker" were kept after the creator's handle closed at the end of the block.
  EXPECT_EQ(file_information(*reopened).value().size, 6u);
}

// Names compare without regard to case here, as for every other open.
TEST_F(CreateInFolder, AnExistingNameInAnyCaseIsRefused) {
  make_file("taken", "kept");
  ASSERT_TRUE(create_directory(path("folder")));
  for (const char* name : {"taken", "TAKEN", "folder", "Folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(create_in(name)), win_error::file_exists);
  }
  // "taken" still holds its four bytes "kept": the refused create did not truncate it.
  EXPECT_EQ(file_information(open_by_path(path("taken")).value()).value().size, 4u);
}

TEST_F(CreateInFolder, ALinkAtTheNameIsRefusedAndNotFollowed) {
  std::error_code made;
  std::filesystem::create_symlink(std::filesystem::path(path("made_through_link")), std::filesystem::path(path("link")),
                                  made);
  // Making a symbolic link may not be allowed here; the test is then skipped.
  if (made) GTEST_SKIP() << "no symbolic link could be made here: " << made.message();
  EXPECT_EQ(error_of(create_in("link")), win_error::file_exists);
  // The link's target was not made, so the link was not followed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path("made_through_link"))));
}

TEST_F(CreateInFolder, WhatIsNotOnePlainNameIsRefused) {
  for (const char* name : {"", ".", "..", "a\\b", "a/b", "dot.", "blank ", "stream:name", "wild*"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(create_in(name)), win_error::invalid_name);
  }
  // The root is still empty, so no refused name was made under some other form.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(root())));
}

}  // namespace
}  // namespace kestrane::platform::windows_testing
