#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/windows_numbers.h"
#include "support/machines/scratch_folder.h"
#include "support/tools/windows_test_child.h"
#include "under_wine.h"

namespace kestrane::platform::windows_testing {
namespace {

using test_support::ScratchFolderTest;
using test_support::windows_child::remove_elsewhere;
using test_support::windows_child::rename_elsewhere;

[[maybe_unused]] const bool started_as_child = test_support::windows_child::run_if_started_as_child();

util::Result<FileHandle> hold(std::string_view folder, Share share) {
  return open_file(folder, Access::read_control, share, Disposition::open_existing,
                   OpenFlags::backup_semantics | OpenFlags::open_reparse_point);
}

class FolderHold : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    ASSERT_TRUE(create_directory(path("a")));
    ASSERT_TRUE(create_directory(path("a\\b")));
  }
};

TEST_F(FolderHold, NoOtherProcessMovesAHeldFolderOrAFolderAboveIt) {
  const std::uint32_t refused = win_error::sharing_violation;
  {
    const auto held = hold(path("a\\b"), Share::read | Share::write);
    ASSERT_TRUE(held);
    EXPECT_EQ(rename_elsewhere(path("a\\b")), refused);
    EXPECT_EQ(remove_elsewhere(path("a\\b")), refused);
    // A file made inside it, and reading it, stay possible.
    make_file("a\\b\\f", "x");
    EXPECT_TRUE(open_file(path("a\\b\\f"), Access::read, Share::read, Disposition::open_existing, OpenFlags::none));
    const auto above = rename_elsewhere(path("a"));
    ASSERT_TRUE(above.exit_code) << above;
    if (above == 0u && testing::under_wine()) {
      GTEST_SKIP() << "this system lets a folder above a held one be renamed; the held folder itself was refused";
    }
    EXPECT_NE(*above.exit_code, 0u);
  }
  // A hold that shares deletion holds nothing back, and neither does a dropped one.
  const auto sharing = hold(path("a\\b"), Share::read | Share::write | Share::deletion);
  ASSERT_TRUE(sharing);
  EXPECT_EQ(rename_elsewhere(path("a")), 0u);
}

TEST_F(FolderHold, TwoHoldsOfOneFolderLiveSideBySide) {
  // The traverse right a hold carries is shared by read sharing, so a second
  // hold, or a reading of the folder's security, still opens.
  const auto first = hold(path("a\\b"), Share::read | Share::write);
  ASSERT_TRUE(first);
  EXPECT_TRUE(hold(path("a\\b"), Share::read | Share::write));
  EXPECT_TRUE(open_file(path("a\\b"), Access::read_control, test_support::share_all, Disposition::open_existing,
                        OpenFlags::backup_semantics));
}

}  // namespace
}  // namespace kestrane::platform::windows_testing
