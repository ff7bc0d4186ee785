/*
 * Exercises validate_local_path and validate_local_member on a private drive holding C:\a, C:\a\b
 * and the file C:\a\b\f, reading each result as its code text. Text rules such as device aliases
 * and drive-relative forms are judged before any disk read. After that the walk reads the object
 * first and then each folder up to the drive root, so the failure nearest the object is the one
 * reported. Fault injection makes the Nth call of a kind fail with a chosen Windows error. Mount
 * points are tried in a child process that answers through its exit status.
 */
#include "guards/local_path.h"

#include <gtest/gtest.h>

#include "guards/codes.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/child_bodies.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"

namespace kestrane::guards {
namespace {

using test_support::make_file;
using test_support::make_folder;
namespace hooks = platform::test_hooks;
namespace faults = platform::faults;

class LocalPathWalk : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    make_folder("C:\\a");
    make_folder("C:\\a\\b");
    make_file("C:\\a\\b\\f", "x");
  }
};

// Reduces either result to one string, "OK" on success or the error code otherwise, so each
// expectation is a single text comparison.
std::string outcome(std::string_view path) { return test_support::code_of(validate_local_path(path)); }

TEST_F(LocalPathWalk, AcceptsExistingObjectsAndAMissingFinalName) {
  EXPECT_EQ(outcome("C:\\"), "OK");
  EXPECT_EQ(outcome("C:\\a\\b\\f"), "OK");
  EXPECT_EQ(outcome("C:/a/b/"), "OK");
  // The final name may be missing as long as every folder above it exists.
  EXPECT_EQ(outcome("C:\\a\\b\\new"), "OK");
  // A lower-case drive letter passes like the upper-case one.
  EXPECT_EQ(outcome("c:\\a"), "OK");
}

TEST_F(LocalPathWalk, TextRulesComeBeforeTheDisk) {
  // The alias is refused even though C:\missing does not exist, which shows the text check runs
  // before the disk is read.
  EXPECT_EQ(outcome("C:\\missing\\con"), "PATH_ALIAS_REFUSED");
  EXPECT_EQ(outcome("C:a"), "ABSOLUTE_PATH_REQUIRED");
}

TEST_F(LocalPathWalk, AMissingFolderOrDriveFailsWithItsNumber) {
  // Missing folders at any depth and a missing drive all fail the same way. Either Windows
  // not-found number is accepted, because the test does not pin which one each case yields.
  for (const char* path : {"C:\\missing\\x", "C:\\a\\missing\\x\\y", "D:\\", "D:\\x"}) {
    const auto valid = validate_local_path(path);
    ASSERT_FALSE(valid) << path;
    EXPECT_EQ(valid.error().code, "PATH_METADATA_FAILED") << path;
    ASSERT_TRUE(valid.error().os_error) << path;
    EXPECT_TRUE(*valid.error().os_error == platform::win_error::file_not_found ||
                *valid.error().os_error == platform::win_error::path_not_found)
        << path << ": " << *valid.error().os_error;
  }
}

TEST_F(LocalPathWalk, RefusesLinksAtTheObjectAndAboveIt) {
  hooks::create_symbolic_link("C:\\a\\b\\link", "C:\\a\\b\\f");
  // A dangling link is refused too, so the link is judged by its own entry and not by its target.
  hooks::create_symbolic_link("C:\\a\\b\\dangling", "C:\\a\\b\\nothing");
  hooks::create_symbolic_link("C:\\up", "C:\\a");
  EXPECT_EQ(outcome("C:\\a\\b\\link"), "REPARSE_PATH_REFUSED");
  EXPECT_EQ(outcome("C:\\a\\b\\dangling"), "REPARSE_PATH_REFUSED");
  EXPECT_EQ(outcome("C:\\up"), "REPARSE_PATH_REFUSED");
  EXPECT_EQ(outcome("C:\\up\\b\\f"), "REPARSE_PATH_REFUSED");
  // A missing final name below a link is still refused, because the folders above it are walked
  // all the same.
  EXPECT_EQ(outcome("C:\\up\\b\\new"), "REPARSE_PATH_REFUSED");
}

TEST_F(LocalPathWalk, ReportsTheFailureNearestTheObjectFirst) {
  hooks::create_symbolic_link("C:\\up", "C:\\a");
  // A missing folder below the link is met before the link.
  const auto missing = validate_local_path("C:\\up\\missing\\x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "PATH_METADATA_FAILED");

  // A failed read of the object itself is met before the link above it.
  faults::reset();
  // The first file_info call is the read of the object itself, so failing it yields that read's
  // failure and number rather than the link refusal.
  faults::fail_call(platform::FaultKind::file_info, 1, platform::win_error::access_denied);
  EXPECT_EQ(validate_local_path("C:\\up\\b\\f").error(),
            util::ErrorCode(guards::codes::PATH_METADATA_FAILED, platform::win_error::access_denied));

  // A link at the object is met before a failed read of the drive root.
  hooks::create_symbolic_link("C:\\a\\b\\link", "C:\\a\\b\\f");
  faults::reset();
  // For C:\a\b\link the reads go link, b, a, then the drive root, so the fourth file_info call is
  // the root and the link is met first. For C:\a\b\f the first three reads pass, and the same
  // fault on the root is reported.
  faults::fail_call(platform::FaultKind::file_info, 4, platform::win_error::access_denied);
  EXPECT_EQ(outcome("C:\\a\\b\\link"), "REPARSE_PATH_REFUSED");
  faults::reset();
  faults::fail_call(platform::FaultKind::file_info, 4, platform::win_error::access_denied);
  EXPECT_EQ(validate_local_path("C:\\a\\b\\f").error(),
            util::ErrorCode(guards::codes::PATH_METADATA_FAILED, platform::win_error::access_denied));
}

TEST_F(LocalPathWalk, AMissingObjectMayNotHideAnotherFailure) {
  faults::reset();
  // An access-denied open must not be taken for a missing object. Only a not-found result lets a
  // new final name through.
  faults::fail_call(platform::FaultKind::open, 1, platform::win_error::access_denied);
  EXPECT_EQ(validate_local_path("C:\\a\\b\\new").error(),
            util::ErrorCode(guards::codes::PATH_METADATA_FAILED, platform::win_error::access_denied));
}

TEST_F(LocalPathWalk, AMemberIsHeldToTheTextRulesAndLookedAtItself) {
  hooks::create_symbolic_link("C:\\a\\b\\link", "C:\\a\\b\\f");
  const struct {
    const char* path;
    const char* code;
  } cases[] = {
      {"C:\\a\\b\\f", "OK"},
      {"C:\\a\\b\\new", "OK"},
      {"C:\\a\\b\\link", "REPARSE_PATH_REFUSED"},
      {"C:\\a\\b\\con", "PATH_ALIAS_REFUSED"},
  };
  // A member gets the same alias check and the same look at its own entry as a full path does.
  for (const auto& c : cases) EXPECT_EQ(test_support::code_of(validate_local_member(c.path)), c.code) << c.path;

  // Only a missing member is let by: any other failed read of it is reported.
  faults::reset();
  faults::fail_call(platform::FaultKind::open, 1, platform::win_error::access_denied);
  EXPECT_EQ(validate_local_member("C:\\a\\b\\new").error(),
            util::ErrorCode(guards::codes::PATH_METADATA_FAILED, platform::win_error::access_denied));
}

// In a child, which may mount privately: 0 when a path below a mount point is refused.
KESTRANE_CHILD_BODY(path_below_mount_point_refused) {
  // Exit status 77 tells the parent that no private mount could be made, so the test skips instead
  // of failing.
  if (!hooks::mount_scratch_filesystem("C:\\mnt")) return 77;
  const auto valid = validate_local_path("C:\\mnt\\x");
  return !valid && valid.error().code == "REPARSE_PATH_REFUSED" ? 0 : 1;
}

TEST_F(LocalPathWalk, RefusesAMountPointAboveTheObject) {
  make_folder("C:\\mnt");
  // The folder is made in the parent before the child mounts a scratch filesystem over it.
  const int status = hooks::run_in_child_process(path_below_mount_point_refused);
  if (status == 77) GTEST_SKIP() << "this system allows no private mount";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kestrane::guards
