/*
 * Tests read_guarded_file, which validates the path, then opens the file and checks it is one
 * regular file within a byte bound. It reads the file whole and refuses it if it changed during
 * the read. Fault hooks either run code before, or fail, the nth call of a kind. walk_calls counts
 * the calls that path validation makes on its own, so the nth can be aimed at the read's own call.
 * expect_released confirms no handle stays open by opening the file exclusively.
 */
#include "guards/guarded_file.h"

#include <gtest/gtest.h>

#include <string>

#include "guards/codes.h"
#include "guards/exclusive_file.h"
#include "guards/local_path.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "util/codes.h"

namespace kestrane::guards {
namespace {

using test_support::bytes_of;
using test_support::make_file;
using test_support::make_folder;
namespace hooks = platform::test_hooks;
namespace faults = platform::faults;
using platform::FaultKind;

constexpr const char* kPath = "C:\\site\\policy.json";

class GuardedRead : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    make_folder("C:\\site");
  }

  // Calls of `kind` that validating `path` makes before the guarded read's own.
  static std::uint64_t walk_calls(std::string_view path, FaultKind kind) {
    // Resetting before and after makes the count cover validation alone and leaves the seam clear
    // for the test.
    faults::reset();
    EXPECT_TRUE(validate_local_path(path));
    const std::uint64_t calls = faults::calls(kind);
    faults::reset();
    return calls;
  }

  // The handle of a guarded read never outlives the call, whatever its outcome.
  static void expect_released(std::string_view path) {
    // The exclusive open succeeds only if no handle is still open on the file.
    EXPECT_TRUE(open_file_exclusive(path, ExclusiveOpen::open_existing)) << path;
  }
};

TEST_F(GuardedRead, ReadsWholeFilesUpToTheBound) {
  make_file(kPath, "{\"a\":1}");
  make_file("C:\\site\\empty", "");
  make_file("C:\\site\\over", "12345678");
  // A bound equal to the file's 7 bytes is accepted, while the 8-byte file is refused against the
  // same bound.
  EXPECT_EQ(read_guarded_file(kPath, 7).value(), bytes_of("{\"a\":1}"));
  EXPECT_EQ(read_guarded_file(kPath, 65536).value(), bytes_of("{\"a\":1}"));
  // An empty file reads as empty even with a bound of 0.
  EXPECT_EQ(read_guarded_file("C:\\site\\empty", 0).value(), util::Bytes{});
  EXPECT_EQ(read_guarded_file("C:\\site\\over", 7).error(),
            util::ErrorCode(guards::codes::GUARDED_FILE_TYPE_LINK_OR_BOUND));
  expect_released(kPath);
  expect_released("C:\\site\\over");
}

TEST_F(GuardedRead, ReadsAFileLargerThanOneChunk) {
  // 200 KiB plus 17 bytes, more than one chunk's worth.
  const std::string large(200 * 1024 + 17, 'q');
  make_file(kPath, large);
  EXPECT_EQ(read_guarded_file(kPath, large.size()).value(), bytes_of(large));
}

TEST_F(GuardedRead, RefusesWhatIsNotOneRegularFile) {
  make_file(kPath, "x");
  make_folder("C:\\site\\folder");
  hooks::create_hard_link(kPath, "C:\\site\\second-name");
  hooks::create_symbolic_link("C:\\site\\link", kPath);

  // The hard link gives kPath a second name, so kPath itself is refused along with links.
  EXPECT_EQ(read_guarded_file(kPath, 100).error(), util::ErrorCode(guards::codes::GUARDED_FILE_TYPE_LINK_OR_BOUND));
  // A folder fails at open with access denied.
  EXPECT_EQ(read_guarded_file("C:\\site\\folder", 100).error(),
            util::ErrorCode(guards::codes::GUARDED_FILE_OPEN_FAILED, platform::win_error::access_denied));
  // The symbolic link is refused as a reparse path rather than at open.
  EXPECT_EQ(read_guarded_file("C:\\site\\link", 100).error(), util::ErrorCode(guards::codes::REPARSE_PATH_REFUSED));
  EXPECT_EQ(read_guarded_file("C:\\site\\missing", 100).error(),
            util::ErrorCode(guards::codes::GUARDED_FILE_OPEN_FAILED, platform::win_error::file_not_found));
  EXPECT_EQ(read_guarded_file("C:\\site\\..\\x", 100).error(), util::ErrorCode(util::codes::PATH_ALIAS_REFUSED));
  expect_released(kPath);
}

TEST_F(GuardedRead, RefusesALinkPlantedAfterThePathWasValidated) {
  make_file("C:\\site\\elsewhere", "planted");
  // The walk lets a missing final name pass; the link appears right after it.
  const std::uint64_t walk_opens = walk_calls(kPath, FaultKind::open);
  // Open walk_opens + 1 is the guarded read's own, so the link appears between validation and open
  // and must be caught from the opened handle.
  faults::before_call(FaultKind::open, walk_opens + 1,
                      [] { hooks::create_symbolic_link(kPath, "C:\\site\\elsewhere"); });
  EXPECT_EQ(read_guarded_file(kPath, 100).error(), util::ErrorCode(guards::codes::GUARDED_FILE_TYPE_LINK_OR_BOUND));
}

TEST_F(GuardedRead, AWriterHoldingTheFileRefusesTheRead) {
  make_file(kPath, "x");
  // The writer's handle stays open for the whole test, and its write access conflicts with the
  // guarded read's open.
  const auto writer = platform::open_file(kPath, platform::Access::write, platform::Share::read,
                                          platform::Disposition::open_existing, platform::OpenFlags::none);
  ASSERT_TRUE(writer);
  EXPECT_EQ(read_guarded_file(kPath, 100).error(),
            util::ErrorCode(guards::codes::GUARDED_FILE_OPEN_FAILED, platform::win_error::sharing_violation));
}

TEST_F(GuardedRead, RefusesAFileThatChangesWhileItIsRead) {
  make_file(kPath, "0123456789");
  faults::reset();
  // Each hook runs just before the first read call, after the file was opened and checked. A
  // longer file, a new write time and a new name each count as a change.
  faults::before_call(FaultKind::read, 1, [] { hooks::append_ignoring_share_mode(kPath, util::as_bytes("more")); });
  EXPECT_EQ(read_guarded_file(kPath, 100).error(), util::ErrorCode(guards::codes::GUARDED_FILE_CHANGED_DURING_READ));

  faults::reset();
  faults::before_call(FaultKind::read, 1, [] { hooks::set_last_write_time(kPath, 130000000000000000); });
  EXPECT_EQ(read_guarded_file(kPath, 100).error(), util::ErrorCode(guards::codes::GUARDED_FILE_CHANGED_DURING_READ));

  faults::reset();
  faults::before_call(FaultKind::read, 1, [] { hooks::create_hard_link(kPath, "C:\\site\\late-link"); });
  EXPECT_EQ(read_guarded_file(kPath, 100).error(), util::ErrorCode(guards::codes::GUARDED_FILE_CHANGED_DURING_READ));
  expect_released(kPath);
}

TEST_F(GuardedRead, AFileGrowingPastTheBoundIsNotReadWithoutLimit) {
  make_file(kPath, "0123456789");
  faults::reset();
  faults::before_call(FaultKind::read, 1, [] {
    // 4 MiB is appended, yet the read stops at bound + 1 bytes and sees the change instead of
    // reading the growth.
    hooks::append_ignoring_share_mode(kPath, util::as_bytes(std::string(4 * 1024 * 1024, 'g')));
  });
  EXPECT_EQ(read_guarded_file(kPath, 10).error(), util::ErrorCode(guards::codes::GUARDED_FILE_CHANGED_DURING_READ));
  // Bound + 1 bytes fit one read; the reader never asked for more.
  EXPECT_EQ(faults::calls(FaultKind::read), 1u);
}

TEST_F(GuardedRead, FailedCallsCarryTheirNumbersAndReleaseTheFile) {
  make_file(kPath, "0123456789");
  // Validation's own calls of each kind, so the cases can fail the read's first open and first
  // information query.
  const std::uint64_t walk_opens = walk_calls(kPath, FaultKind::open);
  const std::uint64_t walk_infos = walk_calls(kPath, FaultKind::file_info);
  struct Case {
    FaultKind kind;
    std::uint64_t nth;
    util::Code code;
  };
  // Read 2 is the one that finds the end of the 10 bytes, and file_info walk_infos + 2 is the
  // read's second information query.
  const Case cases[] = {
      {FaultKind::open, walk_opens + 1, guards::codes::GUARDED_FILE_OPEN_FAILED},
      {FaultKind::file_info, walk_infos + 1, guards::codes::FILE_HANDLE_INFORMATION_FAILED},
      {FaultKind::read, 1, guards::codes::GUARDED_FILE_READ_FAILED},
      {FaultKind::read, 2, guards::codes::GUARDED_FILE_READ_FAILED},  // the one that finds the end
      {FaultKind::file_info, walk_infos + 2, guards::codes::FILE_HANDLE_INFORMATION_FAILED},
  };
  for (const Case& c : cases) {
    faults::reset();
    faults::fail_call(c.kind, c.nth, platform::win_error::io_device);
    EXPECT_EQ(read_guarded_file(kPath, 100).error(), util::ErrorCode(c.code, platform::win_error::io_device))
        << platform::fault_kind_name(c.kind) << " " << c.nth;
    faults::reset();
    // Wherever the failure falls, the file is left closed.
    expect_released(kPath);
  }
}

}  // namespace
}  // namespace kestrane::guards
