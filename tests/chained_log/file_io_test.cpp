/*
 * Exercises the bounded file reader and the write-and-flush helper against the platform's test
 * file system, with faults injected call by call. Reads must return the whole file when it fits
 * its bound. They must refuse folders, links opened as themselves, oversized files and files that
 * grow mid-read, and map each failed platform step to its own code carrying the platform error.
 * Writes must flush once and report any failed or torn write or flush as uncertain.
 */
#include "chained_log/file_io.h"

#include <gtest/gtest.h>

#include <string>

#include "chained_log/codes.h"
#include "log_files.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"

namespace kestrane::chained_log::testing {
namespace {

namespace faults = platform::faults;
namespace win = platform::win_error;
using platform::FaultKind;

// Opens an existing file for read and write with no sharing. On failure it records a test failure
// and returns an empty handle, so the caller's own check fails next.
platform::FileHandle open_path(std::string_view path, platform::OpenFlags flags = platform::OpenFlags::none) {
  auto file = platform::open_file(path, platform::Access::read | platform::Access::write, platform::Share::none,
                                  platform::Disposition::open_existing, flags);
  EXPECT_TRUE(file) << path;
  return file ? std::move(*file) : platform::FileHandle();
}

class FileIoTest : public LogTest {
 protected:
  // Every call rewrites the same path C:\logs\f, so a test works with one such file at a time.
  platform::FileHandle file_of(std::string_view content) {
    make_file("C:\\logs\\f", util::as_bytes(content));
    return open_path("C:\\logs\\f");
  }
};

TEST_F(FileIoTest, ReadsAFileUpToItsBoundExactly) {
  EXPECT_EQ(read_bounded_file(file_of("12345"), 5).value(), util::Bytes({'1', '2', '3', '4', '5'}));
  make_file("C:\\logs\\g", util::as_bytes("123456"));
  // Six bytes against a bound of five are refused while five against five pass: the bound is
  // inclusive.
  EXPECT_EQ(read_bounded_file(open_path("C:\\logs\\g"), 5).error(),
            util::ErrorCode(chained_log::codes::FILE_BOUND_OR_TYPE_INVALID));
  make_file("C:\\logs\\empty", "");
  // An empty file under a bound of zero reads as empty bytes, not an error.
  EXPECT_TRUE(read_bounded_file(open_path("C:\\logs\\empty"), 0).value().empty());
}

TEST_F(FileIoTest, RefusesAFolderAndALinkOpenedAsItself) {
  // backup_semantics lets the folder itself be opened as a handle, so the reader is handed
  // something that is not a file.
  auto folder = platform::open_file("C:\\logs", platform::Access::read, platform::Share::read,
                                    platform::Disposition::open_existing, platform::OpenFlags::backup_semantics);
  ASSERT_TRUE(folder);
  EXPECT_EQ(read_bounded_file(*folder, 1000).error(), util::ErrorCode(chained_log::codes::FILE_BOUND_OR_TYPE_INVALID));

  make_file("C:\\logs\\target", util::as_bytes("x"));
  platform::test_hooks::create_symbolic_link("C:\\logs\\link", "C:\\logs\\target");
  // open_reparse_point opens the link rather than its target, and the reader refuses it by type.
  EXPECT_EQ(read_bounded_file(open_path("C:\\logs\\link", platform::OpenFlags::open_reparse_point), 1000).error(),
            util::ErrorCode(chained_log::codes::FILE_BOUND_OR_TYPE_INVALID));
}

TEST_F(FileIoTest, EachFailedStepOfAReadHasItsCode) {
  const struct {
    FaultKind kind;
    util::Code code;
  } cases[] = {{FaultKind::file_info, chained_log::codes::FILE_METADATA_FAILED},
               {FaultKind::seek, chained_log::codes::FILE_SEEK_FAILED},
               {FaultKind::read, chained_log::codes::FILE_READ_FAILED}};
  const platform::FileHandle file = file_of("content");
  for (const auto& c : cases) {
    // Faults are reset for each case so that only the one armed fault applies to this read; the
    // same handle is reused throughout.
    faults::reset();
    faults::fail_call(c.kind, 1, win::io_device);
    // The expected code carries io_device, so the platform error must be passed through unchanged.
    EXPECT_EQ(read_bounded_file(file, 100).error(), util::ErrorCode(c.code, win::io_device)) << c.code;
  }
}

TEST_F(FileIoTest, AFileThatGrowsDuringTheReadIsRefused) {
  const platform::FileHandle file = file_of("content");
  faults::reset();
  // The hook appends to the file just before the read call, so the file's length no longer matches
  // the length seen before the read.
  faults::before_call(FaultKind::read, 1,
                      [] { platform::test_hooks::append_ignoring_share_mode("C:\\logs\\f", util::as_bytes("more")); });
  EXPECT_EQ(read_bounded_file(file, 100).error(),
            util::ErrorCode(chained_log::codes::FILE_LENGTH_CHANGED_OR_OVER_LIMIT));
}

TEST_F(FileIoTest, WritesEveryByteAndFlushes) {
  {
    const platform::FileHandle file = file_of("");
    faults::reset();
    ASSERT_TRUE(write_and_flush(file, util::as_bytes("abc")));
    // One write_and_flush must make exactly one flush call.
    EXPECT_EQ(faults::calls(FaultKind::flush), 1u);
  }
  // The handle closes at the end of the block before the file is read back.
  EXPECT_EQ(read_file("C:\\logs\\f"), util::Bytes({'a', 'b', 'c'}));
}

TEST_F(FileIoTest, AFailedOrTornWriteOrFlushIsUncertain) {
  const platform::FileHandle file = file_of("");
  faults::reset();
  faults::fail_call(FaultKind::write, 1, win::disk_full);
  EXPECT_EQ(write_and_flush(file, util::as_bytes("abc")).error(),
            util::ErrorCode(chained_log::codes::STORE_WRITE_UNCERTAIN, win::disk_full));
  faults::reset();
  // A write that stops partway gives the same uncertain-write code as an outright failed write.
  faults::tear_write(1, 2, win::disk_full);
  EXPECT_EQ(write_and_flush(file, util::as_bytes("abc")).error(),
            util::ErrorCode(chained_log::codes::STORE_WRITE_UNCERTAIN, win::disk_full));
  faults::reset();
  faults::fail_call(FaultKind::flush, 1, win::io_device);
  EXPECT_EQ(write_and_flush(file, util::as_bytes("abc")).error(),
            util::ErrorCode(chained_log::codes::STORE_FLUSH_UNCERTAIN, win::io_device));
}

}  // namespace
}  // namespace kestrane::chained_log::testing
