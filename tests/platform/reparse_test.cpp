/*
 * Tests how symbolic links and mount points appear through path_attributes_no_follow and the open
 * flags. Only the link's own last step reports a reparse point. A link opened with
 * open_reparse_point is the link itself, and without that flag an open or a listing that ends at a
 * link gets cant_access_file. A private mount made in a child shows as a mount-point reparse
 * point.
 */
#include <gtest/gtest.h>

#include <string>

#include "file_helpers.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/child_bodies.h"
#include "support/machines/private_drives.h"

namespace kestrane::platform {
namespace {

using namespace testing;

// Returned by the child when it cannot mount, so the parent can skip instead of failing.
constexpr int child_skipped = 77;

bool is_reparse_point(std::string_view path) {
  // A failed lookup counts as not a reparse point.
  const auto attributes = path_attributes_no_follow(path);
  return attributes && (attributes->attributes & file_attribute::reparse_point) != 0;
}

class ReparsePoints : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    make_folder("C:\\real");
    make_folder("C:\\real\\inner");
    make_file("C:\\real\\inner\\file", "data");
    make_folder("C:\\a");
  }
};

TEST_F(ReparsePoints, ALinkIsAReparsePointWhereverItStandsOnThePath) {
  test_hooks::create_symbolic_link("C:\\a\\link", "C:\\real");
  // Walking up from the object, exactly the link's own step shows the reparse point.
  EXPECT_FALSE(is_reparse_point("C:\\a\\link\\inner\\file"));
  EXPECT_FALSE(is_reparse_point("C:\\a\\link\\inner"));
  EXPECT_TRUE(is_reparse_point("C:\\a\\link"));
  EXPECT_FALSE(is_reparse_point("C:\\a"));
  EXPECT_FALSE(is_reparse_point("C:\\"));
  const auto tag = path_attributes_no_follow("C:\\a\\link").value();
  EXPECT_EQ(tag.reparse_tag, reparse_tag::symlink);
  // The symlink tag carries the name-surrogate bit.
  EXPECT_NE(tag.reparse_tag & reparse_tag::name_surrogate_bit, 0u);
}

TEST_F(ReparsePoints, ALinkAsTheObjectIsOpenedAsItselfOrRefused) {
  test_hooks::create_symbolic_link("C:\\a\\to_file", "C:\\real\\inner\\file");
  // A dangling link behaves the same, since the target is never resolved.
  test_hooks::create_symbolic_link("C:\\a\\dangling", "C:\\nowhere");
  for (const char* link : {"C:\\a\\to_file", "C:\\a\\dangling"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(is_reparse_point(link));
    // Asked to open the reparse point itself, a data open gets the link, never its target.
    const auto itself = open_exclusive(link, Disposition::open_existing);
    ASSERT_TRUE(itself);
    const auto information = file_information(*itself).value();
    EXPECT_EQ(information.attributes, file_attribute::reparse_point);
    // open_always opens the existing link, and create_new sees its name as taken.
    EXPECT_TRUE(open_exclusive(link, Disposition::open_always));
    EXPECT_EQ(error_of(open_exclusive(link, Disposition::create_new)), win_error::file_exists);
    // Without that flag the link is not followed either.
    EXPECT_EQ(error_of(open_file(link, Access::read, Share::read, Disposition::open_existing, OpenFlags::none)),
              win_error::cant_access_file);
    EXPECT_EQ(error_of(open_file(link, Access::none, share_all, Disposition::open_existing, OpenFlags::none)),
              win_error::cant_access_file);
  }
  // The target was never touched through the link.
  const auto target = open_exclusive("C:\\real\\inner\\file", Disposition::open_existing);
  ASSERT_TRUE(target);
  EXPECT_EQ(read_all(*target), bytes_of("data"));
}

TEST_F(ReparsePoints, ALinkedFolderIsNotListed) {
  test_hooks::create_symbolic_link("C:\\a\\link", "C:\\real");
  EXPECT_EQ(error_of(list_directory("C:\\a\\link")), win_error::cant_access_file);
  // A link as an inner step is followed for listing; only a link as the last step is refused.
  EXPECT_EQ(list_directory("C:\\a\\link\\inner").value(), std::vector<std::string>{"file"});
}

// In a child, which may mount privately: whether C:\\a\\mnt shows as a mount point.
KESTRANE_CHILD_BODY(mount_point_shows_as_reparse_point) {
  // Any mount failure turns into child_skipped rather than a failed test.
  if (!test_hooks::mount_scratch_filesystem("C:\\a\\mnt")) return child_skipped;
  const auto attributes = path_attributes_no_follow("C:\\a\\mnt");
  if (!attributes) return 1;
  // Exactly directory plus reparse_point, with the mount_point tag; 1 and 2 tell a failed lookup
  // from wrong attributes.
  const bool mount_point = attributes->attributes == (file_attribute::directory | file_attribute::reparse_point) &&
                           attributes->reparse_tag == reparse_tag::mount_point;
  const bool parent_plain = !is_reparse_point("C:\\a") && !is_reparse_point("C:\\");
  return mount_point && parent_plain ? 0 : 2;
}

TEST_F(ReparsePoints, AMountPointIsAReparsePoint) {
  make_folder("C:\\a\\mnt");
  const int result = test_hooks::run_in_child_process(mount_point_shows_as_reparse_point);
  if (result == child_skipped) GTEST_SKIP() << "this system does not allow a private mount";
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace kestrane::platform
