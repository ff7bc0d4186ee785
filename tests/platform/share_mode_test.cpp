/*
 * Tests how share modes on open files and folders hold back other opens: within the process, from
 * child processes and during folder renames. Each test starts on private drives with `path` made
 * by SetUp. Child processes run the KESTRANE_CHILD_BODY functions and report through their exit
 * codes, and some sides signal progress by creating flag paths that the other side waits for.
 * Fault hooks on the create_lock call show that a new file is held before any other opener can see
 * it, and that a failed lock leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "file_helpers.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/child_bodies.h"
#include "support/machines/private_drives.h"
#include "support/machines/process_flags.h"

namespace kestrane::platform {
namespace {

using namespace testing;
namespace faults = platform::faults;

constexpr const char* path = "C:\\held.bin";

// In a child: 0 when an exclusive open of `path` is refused as held, 1 otherwise.
KESTRANE_CHILD_BODY(exclusive_open_refused) {
  // Any other outcome, whether a different error or a granted open, exits 1, so a refusal for the
  // wrong reason still fails the parent's check.
  return error_of(open_exclusive(path, Disposition::open_existing)) == win_error::sharing_violation ? 0 : 1;
}

// In a child: 0 when an exclusive open of `path` succeeds.
KESTRANE_CHILD_BODY(exclusive_open_granted) { return open_exclusive(path, Disposition::open_existing).ok() ? 0 : 1; }

class ShareMode : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first so the private drives exist before the file is made.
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
    // Even share_all with open_always is refused, because the exclusive holder shares nothing.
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
    // The refusal is checked while `held` is in scope; the grant below runs only after the scope
    // has closed it.
    EXPECT_EQ(test_hooks::run_in_child_process(exclusive_open_refused), 0);
  }
  EXPECT_EQ(test_hooks::run_in_child_process(exclusive_open_granted), 0);
}

// In a child: waits until the path given exists.
KESTRANE_CHILD_BODY(wait_for_path) {
  test_support::wait_for_flag_from_parent(arguments.at(0));
  return 0;
}

TEST_F(ShareMode, AChildProcessKeepsNoneOfItsParentsFilesHeld) {
  auto held = open_exclusive(path, Disposition::open_existing);
  ASSERT_TRUE(held);
  // The child starts while the parent holds the file, so a handle inherited by the child would
  // still block the exclusive open after `held` is reset.
  auto child = test_hooks::start_child_process(wait_for_path, {"C:\\go"});
  held = FileHandle{};
  // While the child lives, the file is free as soon as its one holder let go.
  EXPECT_TRUE(open_exclusive(path, Disposition::open_existing));
  // The flag is made only after the check, so the child is still alive while the check runs;
  // child.wait() then returns its exit code.
  make_file("C:\\go", "");
  EXPECT_EQ(child.wait(), 0);
}

// In a child: holds the file given exclusively, makes the second path as a
// flag, and lets go once the third path exists.
KESTRANE_CHILD_BODY(hold_until_path) {
  const auto held = open_exclusive(arguments.at(0), Disposition::open_existing);
  // Exit code 2 tells the parent that the hold or the flag failed, which the parent can tell apart
  // from 0 for a normal release.
  if (!held || !create_directory(arguments.at(1))) return 2;
  test_support::wait_for_flag_from_parent(arguments.at(2));
  return 0;
}

TEST_F(ShareMode, AHeldFileMovesWithNoFolderAboveIt) {
  make_folder("C:\\a");
  make_folder("C:\\a\\b");
  make_file("C:\\a\\b\\f", "x");
  // Both a read-write and a read-only holder block renaming the file's folder and the folder above
  // it.
  for (const Access access : {Access::read | Access::write, Access::read}) {
    const auto held = open_file("C:\\a\\b\\f", access, Share::read, Disposition::open_existing, OpenFlags::none);
    ASSERT_TRUE(held);
    EXPECT_EQ(error_of(rename_directory_replace("C:\\a\\b", "C:\\a\\c")), win_error::sharing_violation);
    EXPECT_EQ(error_of(rename_directory_replace("C:\\a", "C:\\z")), win_error::sharing_violation);
  }
  // A holder in another process counts the same.
  auto child = test_hooks::start_child_process(hold_until_path, {"C:\\a\\b\\f", "C:\\holding", "C:\\go"});
  // Waiting for the child's flag makes sure the hold is in place before the rename is tried.
  ASSERT_TRUE(test_support::wait_for_flag("C:\\holding", child));
  EXPECT_EQ(error_of(rename_directory_replace("C:\\a", "C:\\z")), win_error::sharing_violation);
  make_folder("C:\\go");
  EXPECT_EQ(child.wait(), 0);
  // Handles for attributes only hold nothing back.
  const auto attributes = open_attributes("C:\\a\\b\\f");
  // `attributes` is still open here, yet the rename goes through and the file's content moves to
  // the new path.
  ASSERT_TRUE(rename_directory_replace("C:\\a", "C:\\z"));
  EXPECT_EQ(test_support::read_text("C:\\z\\b\\f"), "x");
}

TEST_F(ShareMode, AHeldFolderIsNeitherMovedNorReplaced) {
  make_folder("C:\\a");
  make_folder("C:\\empty");
  const auto open_folder = [](const char* folder) {
    return open_file(folder, Access::read, Share::read, Disposition::open_existing, OpenFlags::backup_semantics);
  };
  {
    const auto held = open_folder("C:\\a");
    ASSERT_TRUE(held);
    EXPECT_EQ(error_of(rename_directory_replace("C:\\a", "C:\\b")), win_error::sharing_violation);
  }
  {
    const auto held = open_folder("C:\\empty");
    ASSERT_TRUE(held);
    // Holding the target folder blocks a replacing rename onto it, just as holding the source
    // blocks the move.
    EXPECT_EQ(error_of(rename_directory_replace("C:\\a", "C:\\empty")), win_error::sharing_violation);
  }
  // With both handles closed the replace succeeds, so the earlier refusals came from the handles
  // alone.
  EXPECT_TRUE(rename_directory_replace("C:\\a", "C:\\empty"));
}

TEST_F(ShareMode, ANewFileIsHeldByItsCreatorBeforeAnyoneCanOpenIt) {
  constexpr const char* fresh = "C:\\fresh.bin";
  // Another opener comes in between the making of the file and its lock.
  std::optional<std::uint32_t> other_open;
  faults::reset();
  // The hook runs before the first create_lock call, after the file is made but before it is
  // locked. The rival open there reports file_not_found, so the new name is not yet visible to
  // others.
  faults::before_call(FaultKind::create_lock, 1, [&] {
    other_open = error_of(open_file(fresh, Access::read, share_all, Disposition::open_existing, OpenFlags::none));
  });
  const auto created = open_exclusive(fresh, Disposition::create_new);
  ASSERT_TRUE(created) << "the creator lost its new file to another opener";
  EXPECT_EQ(other_open, win_error::file_not_found);
  // Afterwards the creator's handle holds the new file against an exclusive open.
  EXPECT_EQ(error_of(open_exclusive(fresh, Disposition::open_existing)), win_error::sharing_violation);
}

TEST_F(ShareMode, ACreateThatFailsBeforeItsLockLeavesNoName) {
  faults::reset();
  // The first create_lock fails, and the error passes out of open_exclusive. Afterwards no file
  // exists, so the second create_new meets no existing name.
  faults::fail_call(FaultKind::create_lock, 1, win_error::io_device);
  EXPECT_EQ(error_of(open_exclusive("C:\\fresh.bin", Disposition::create_new)), win_error::io_device);
  EXPECT_FALSE(test_support::path_exists("C:\\fresh.bin"));
  EXPECT_TRUE(open_exclusive("C:\\fresh.bin", Disposition::create_new));
}

TEST_F(ShareMode, ReadersThatShareReadingCoexistAndKeepWritersOut) {
  auto reader = open_file(path, Access::read, Share::read, Disposition::open_existing, OpenFlags::none);
  auto other_reader = open_file(path, Access::read, Share::read, Disposition::open_existing, OpenFlags::none);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(other_reader);
  // Writing is refused even with share_all, because the existing readers share only reading.
  EXPECT_EQ(error_of(open_file(path, Access::write, share_all, Disposition::open_existing, OpenFlags::none)),
            win_error::sharing_violation);
  EXPECT_EQ(test_hooks::run_in_child_process(exclusive_open_refused), 0);
}

TEST_F(ShareMode, AttributesOnlyOpensNeverConflict) {
  const auto attributes = open_attributes(path);
  ASSERT_TRUE(attributes);
  {
    const auto held = open_exclusive(path, Disposition::open_existing);
    ASSERT_TRUE(held);
    EXPECT_TRUE(open_attributes(path));
    // An open with no access and no sharing still succeeds beside the exclusive holder.
    EXPECT_TRUE(open_file(path, Access::none, Share::none, Disposition::open_existing, OpenFlags::none));
    // The earlier attributes handle still answers queries while the exclusive holder is open.
    EXPECT_TRUE(file_information(*attributes));
  }
  // An attributes-only handle holds nothing back from an exclusive open either.
  EXPECT_TRUE(open_exclusive(path, Disposition::open_existing));
}

TEST_F(ShareMode, AnAttributesOnlyOpenCannotCreate) {
  // With no access, open_always on a missing path is refused as invalid_parameter instead of
  // creating the file.
  EXPECT_EQ(error_of(open_file("C:\\new.bin", Access::none, share_all, Disposition::open_always, OpenFlags::none)),
            win_error::invalid_parameter);
}

}  // namespace
}  // namespace kestrane::platform
