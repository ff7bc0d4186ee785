/*
 * Tests open_lock_file, open_file_exclusive and create_new_directory on private drives, starting
 * each test with C:\native made by the fixture. Child process bodies let another process try the
 * lock or the exclusive open and report back through exit codes, so holding is checked across
 * processes as well as within one. Fault injection on create and file_info checks which error code
 * and system number each failure carries.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "guards/codes.h"
#include "guards/exclusive_file.h"
#include "guards/guarded_file.h"
#include "guards/lock_file.h"
#include "guards/new_directory.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/child_bodies.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"

namespace kestrane::guards {
namespace {

using test_support::make_file;
using test_support::make_folder;
using test_support::read_text;
namespace hooks = platform::test_hooks;
namespace faults = platform::faults;
using platform::FaultKind;
using platform::win_error::access_denied;

constexpr const char* kLock = "C:\\native\\endpoint.lock";

class FileGuards : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    // Every path the tests use lives under this folder.
    make_folder("C:\\native");
  }
};

// In a child: what it sees when it tries the lock given: 0 busy, 1 acquired, 2 an error.
KESTRANE_CHILD_BODY(try_lock) {
  const auto attempt = open_lock_file(arguments.at(0));
  if (!attempt) return 2;
  // A successful open that reports busy means someone else holds the lock; otherwise this child
  // acquired it.
  return attempt->busy() ? 0 : 1;
}

// Runs try_lock in a new process with the path as its only argument and returns that process's
// exit code.
int try_lock_in_child(const char* path) { return hooks::run_in_child_process(try_lock, {path}); }

// In a child: takes the lock, proves through a grandchild that it holds it,
// then dies without releasing anything.
KESTRANE_CHILD_BODY(take_lock_and_crash) {
  const auto held = open_lock_file(kLock);
  // Exit code 1 marks any failure before the crash: the lock not acquired, or the grandchild not
  // seeing it busy.
  if (!held || !held->acquired() || try_lock_in_child(kLock) != 0) return 1;
  // Aborting skips every destructor, so the lock can only be freed by the process ending.
  std::abort();
}

// In a child: 0 when an exclusive open of the file given is refused as held.
KESTRANE_CHILD_BODY(exclusive_open_refused) {
  const auto other = open_file_exclusive(arguments.at(0), ExclusiveOpen::open_existing);
  return !other && other.error().os_error == platform::win_error::sharing_violation ? 0 : 1;
}

TEST_F(FileGuards, ALockIsBusyForEveryOtherTakerWhileItIsHeld) {
  auto first = open_lock_file(kLock);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->acquired());

  const auto second = open_lock_file(kLock);
  ASSERT_TRUE(second);
  // A second open in the same process also succeeds but reports busy.
  EXPECT_TRUE(second->busy());
  EXPECT_EQ(try_lock_in_child(kLock), 0);

  // Assigning an empty LockAttempt releases the held lock, so the next taker acquires it.
  first = LockAttempt{};
  const auto third = open_lock_file(kLock);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->acquired());
}

TEST_F(FileGuards, ALockIsFreedWhenItsHolderIsReleasedOrCrashes) {
  // The child acquiring and then releasing shows the lock is free before the crash case runs.
  ASSERT_EQ(try_lock_in_child(kLock), 1);
  // -1 is what run_in_child_process reports for the aborted child, distinct from its exit code 1.
  EXPECT_EQ(hooks::run_in_child_process(take_lock_and_crash), -1);
  const auto after = open_lock_file(kLock);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->acquired());
}

TEST_F(FileGuards, ALockFileIsReusedAndNeverWrittenOrDeleted) {
  make_file(kLock, "left by an earlier run");
  {
    const auto attempt = open_lock_file(kLock);
    ASSERT_TRUE(attempt);
    EXPECT_TRUE(attempt->acquired());
  }
  // Acquiring a leftover lock file leaves its contents untouched.
  EXPECT_EQ(read_text(kLock), "left by an earlier run");
  { ASSERT_TRUE(open_lock_file("C:\\native\\fresh.lock")); }
  // A lock file created fresh stays empty.
  EXPECT_EQ(read_text("C:\\native\\fresh.lock"), "");
}

TEST_F(FileGuards, ALockFileMustBeOneRegularFile) {
  make_file(kLock, "");
  // The hard link gives the file two names, which the lock refuses by identity.
  hooks::create_hard_link(kLock, "C:\\native\\second-name");
  EXPECT_EQ(open_lock_file(kLock).error(), util::ErrorCode(guards::codes::LOCK_FILE_IDENTITY_REFUSED));
  // A symbolic link to the file is refused the same way.
  hooks::create_symbolic_link("C:\\native\\link.lock", "C:\\native\\second-name");
  EXPECT_EQ(open_lock_file("C:\\native\\link.lock").error().code, "LOCK_FILE_IDENTITY_REFUSED");
  make_folder("C:\\native\\folder.lock");
  // A folder fails earlier, at open, with access denied rather than by identity.
  EXPECT_EQ(open_lock_file("C:\\native\\folder.lock").error(),
            util::ErrorCode(guards::codes::LOCK_FILE_OPEN_FAILED, access_denied));
  EXPECT_EQ(open_lock_file("C:\\missing\\x.lock").error(),
            util::ErrorCode(guards::codes::LOCK_FILE_OPEN_FAILED, platform::win_error::path_not_found));
}

TEST_F(FileGuards, LockFileFailuresAndBusyNumbers) {
  // A lock violation from create is reported as busy, not as an error; other create failures are
  // errors.
  faults::fail_call(FaultKind::create, 1, platform::win_error::lock_violation);
  const auto locked = open_lock_file(kLock);
  ASSERT_TRUE(locked);
  EXPECT_TRUE(locked->busy());

  faults::reset();
  faults::fail_call(FaultKind::create, 1, access_denied);
  EXPECT_EQ(open_lock_file(kLock).error(), util::ErrorCode(guards::codes::LOCK_FILE_OPEN_FAILED, access_denied));

  faults::reset();
  // A failed information query after a successful open is reported under its own code.
  faults::fail_call(FaultKind::file_info, 1, platform::win_error::io_device);
  EXPECT_EQ(open_lock_file(kLock).error(),
            util::ErrorCode(guards::codes::FILE_HANDLE_INFORMATION_FAILED, platform::win_error::io_device));
  faults::reset();
  // After the failures the lock is free, so none of the failed attempts left it held.
  const auto released = open_lock_file(kLock);
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->acquired());
}

TEST_F(FileGuards, AnExclusiveFileShutsOutEveryOtherOpen) {
  constexpr const char* kMember = "C:\\native\\events.log";
  auto created = open_file_exclusive(kMember, ExclusiveOpen::create_new);
  ASSERT_TRUE(created);

  // While created holds the file, every other open is refused with a sharing violation, including
  // the guarded read and an open from another process.
  EXPECT_EQ(open_file_exclusive(kMember, ExclusiveOpen::open_existing).error(),
            util::ErrorCode(guards::codes::EXCLUSIVE_FILE_OPEN_REFUSED, platform::win_error::sharing_violation));
  EXPECT_EQ(read_guarded_file(kMember, 10).error(),
            util::ErrorCode(guards::codes::GUARDED_FILE_OPEN_FAILED, platform::win_error::sharing_violation));
  EXPECT_EQ(hooks::run_in_child_process(exclusive_open_refused, {kMember}), 0);

  // Replacing the handle with an empty one closes the file and ends the exclusion.
  created = platform::FileHandle{};
  EXPECT_TRUE(open_file_exclusive(kMember, ExclusiveOpen::open_existing));
}

TEST_F(FileGuards, ExclusiveOpenKeepsToItsDisposition) {
  make_file("C:\\native\\present", "kept");
  // create_new refuses an existing file and open_existing refuses a missing one, each with its
  // system number.
  EXPECT_EQ(open_file_exclusive("C:\\native\\present", ExclusiveOpen::create_new).error(),
            util::ErrorCode(guards::codes::EXCLUSIVE_FILE_OPEN_REFUSED, platform::win_error::file_exists));
  EXPECT_EQ(open_file_exclusive("C:\\native\\absent", ExclusiveOpen::open_existing).error(),
            util::ErrorCode(guards::codes::EXCLUSIVE_FILE_OPEN_REFUSED, platform::win_error::file_not_found));
  { ASSERT_TRUE(open_file_exclusive("C:\\native\\present", ExclusiveOpen::open_existing)); }
  // Opening an existing file neither truncates nor writes it.
  EXPECT_EQ(read_text("C:\\native\\present"), "kept");
}

TEST_F(FileGuards, ANewDirectoryMustNotExistYet) {
  EXPECT_TRUE(create_new_directory("C:\\native\\ops"));
  // A new directory can be made inside one just made.
  EXPECT_TRUE(create_new_directory("C:\\native\\ops\\inner"));
  make_file("C:\\native\\file", "");
  for (const char* existing : {"C:\\native\\ops", "C:\\native\\file"}) {
    // Both an existing directory and an existing file are refused as already existing.
    EXPECT_EQ(create_new_directory(existing).error(),
              util::ErrorCode(guards::codes::NEW_DIRECTORY_REQUIRED, platform::win_error::already_exists))
        << existing;
  }
  // A missing parent folder is reported as path not found.
  EXPECT_EQ(create_new_directory("C:\\native\\missing\\ops").error(),
            util::ErrorCode(guards::codes::NEW_DIRECTORY_REQUIRED, platform::win_error::path_not_found));
}

}  // namespace
}  // namespace kestrane::guards
