#include <gtest/gtest.h>

#include "file_helpers.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "private_drives.h"

namespace kestrane::platform {
namespace {

using namespace testing;

constexpr const char* path = "C:\\held.bin";

class ShareMode : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    make_file(path, "held");
  }
};

TEST_F(ShareMode, ExclusiveOpenRefusesEveryOtherDataOpenInTheSameProcess) {
  {
    const auto first = open_exclusive(path, Disposition::open_existing);
    ASSERT_TRUE(first);
    EXPECT_EQ(error_of(open_exclusive(path, Disposition::open_existing)), win_error::sharing_violation);
    EXPECT_EQ(error_of(open_file(path, Access::read, Share::read, Disposition::open_existing, OpenFlags::none)),
              win_error::sharing_violation);
    EXPECT_EQ(error_of(open_file(path, Access::read, share_all, Disposition::open_always, OpenFlags::none)),
              win_error::sharing_violation);
  }
  // Dropping the holder released the file at once.
  EXPECT_TRUE(open_exclusive(path, Disposition::open_existing));
}

TEST_F(ShareMode, ExclusiveOpenRefusesAnotherProcess) {
  {
    const auto held = open_exclusive(path, Disposition::open_existing);
    ASSERT_TRUE(held);
    const int refused_in_child = test_hooks::run_in_child_process([] {
      const auto second = open_exclusive(path, Disposition::open_existing);
      return error_of(second) == win_error::sharing_violation ? 0 : 1;
    });
    EXPECT_EQ(refused_in_child, 0);
  }
  const int opened_in_child =
      test_hooks::run_in_child_process([] { return open_exclusive(path, Disposition::open_existing).ok() ? 0 : 1; });
  EXPECT_EQ(opened_in_child, 0);
}

TEST_F(ShareMode, ReadersThatShareReadingCoexistAndKeepWritersOut) {
  auto reader = open_file(path, Access::read, Share::read, Disposition::open_existing, OpenFlags::none);
  auto other_reader = open_file(path, Access::read, Share::read, Disposition::open_existing, OpenFlags::none);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(other_reader);
  EXPECT_EQ(error_of(open_file(path, Access::write, share_all, Disposition::open_existing, OpenFlags::none)),
            win_error::sharing_violation);
  const int writer_in_child = test_hooks::run_in_child_process([] {
    const auto writer = open_exclusive(path, Disposition::open_existing);
    return error_of(writer) == win_error::sharing_violation ? 0 : 1;
  });
  EXPECT_EQ(writer_in_child, 0);
}

TEST_F(ShareMode, AttributesOnlyOpensNeverConflict) {
  const auto attributes = open_attributes(path);
  ASSERT_TRUE(attributes);
  {
    const auto held = open_exclusive(path, Disposition::open_existing);
    ASSERT_TRUE(held);
    EXPECT_TRUE(open_attributes(path));
    EXPECT_TRUE(open_file(path, Access::none, Share::none, Disposition::open_existing, OpenFlags::none));
    EXPECT_TRUE(file_information(*attributes));
  }
  // An attributes-only handle holds nothing back from an exclusive open either.
  EXPECT_TRUE(open_exclusive(path, Disposition::open_existing));
}

TEST_F(ShareMode, AnAttributesOnlyOpenCannotCreate) {
  EXPECT_EQ(error_of(open_file("C:\\new.bin", Access::none, share_all, Disposition::open_always, OpenFlags::none)),
            win_error::invalid_parameter);
}

}  // namespace
}  // namespace kestrane::platform
