/*
 * Tests the file and volume calls on Windows against a scratch folder that supplies path() and
 * make_file(). The cases cover share modes between two opens, file identity across differently
 * cased names, create-or-refuse dispositions, and reading, writing, seeking and appending through
 * one handle. They also cover opening a folder, which needs backup semantics, and opening and
 * flushing drive C's volume. view_of and read_from_start turn text into bytes to write and gather
 * a file's whole content back.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/volume.h"
#include "platform/windows_numbers.h"
#include "support/machines/scratch_folder.h"
#include "util/bytes.h"

namespace kestrane::platform::windows_testing {
namespace {

using test_support::error_of;
using test_support::ScratchFolderTest;
using test_support::share_all;

using Files = ScratchFolderTest;

// ERROR_NEGATIVE_SEEK: a position before the start of the file.
constexpr std::uint32_t kNegativeSeek = 131;
// ERROR_INVALID_FUNCTION: a call the object's driver does not carry out.
constexpr std::uint32_t kInvalidFunction = 1;

// Views the text's own characters without copying, so the text must outlive the view.
util::ByteView view_of(std::string_view text) {
  return util::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Moves the handle's position to the start and leaves it at the end of the file, so a caller that
// seeks afterwards starts from there.
std::string read_from_start(const FileHandle& handle) {
  EXPECT_TRUE(seek(handle, 0, SeekOrigin::begin));
  std::string content;
  std::uint8_t buffer[64];
  for (;;) {
    const auto count = read(handle, buffer);
    // A failed read stops the loop just as end of file does, returning whatever was gathered so
    // far.
    if (!count || *count == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), *count);
  }
  return content;
}

// One row pairs two opens of the same file; second_opens says whether the second succeeds while
// the first is still held.
struct ShareCase {
  const char* name;
  Access first_access;
  Share first_share;
  Access second_access;
  Share second_share;
  bool second_opens;
};

TEST_F(Files, ShareModesDecideWhetherASecondOpenIsRefused) {
  const ShareCase cases[] = {
      {"two readers sharing reading", Access::read, Share::read, Access::read, Share::read, true},
      {"a writer while a reader shares only reading", Access::read, Share::read, Access::write, share_all, false},
      {"a reader while a writer shares nothing", Access::read | Access::write, Share::none, Access::read, share_all,
       false},
      {"a reader that would not share with a writer", Access::write, share_all, Access::read, Share::read, false},
      {"an appender while a reader shares writing", Access::read, Share::read | Share::write, Access::append, share_all,
       true},
      {"attributes only while a writer shares nothing", Access::read | Access::write, Share::none, Access::none,
       share_all, true},
  };
  make_file("held.bin", "held");
  // first and second are declared inside the loop body, so each row's handles close before the
  // next row opens. Otherwise a holder left from one row would refuse the next row's first open
  // and the final open below.
  for (const ShareCase& row : cases) {
    SCOPED_TRACE(row.name);
    const auto first =
        open_file(path("held.bin"), row.first_access, row.first_share, Disposition::open_existing, OpenFlags::none);
    ASSERT_TRUE(first);
    const auto second =
        open_file(path("held.bin"), row.second_access, row.second_share, Disposition::open_existing, OpenFlags::none);
    if (row.second_opens) {
      EXPECT_TRUE(second);
    } else {
      // In the fourth row the first open writes while the second shares only reading, so the
      // second is refused even though the first shares everything.
      EXPECT_EQ(error_of(second), win_error::sharing_violation);
    }
  }
  // Every holder above is gone, so nothing is held any more.
  EXPECT_TRUE(open_file(path("held.bin"), Access::read | Access::write, Share::none, Disposition::open_existing,
                        OpenFlags::none));
}

TEST_F(Files, TwoOpensOfOneFileHaveOneIdentityWhateverTheCaseOfTheName) {
  make_file("Data.bin", "twelve bytes");
  make_file("other.bin", "twelve bytes");
  const auto first =
      open_file(path("Data.bin"), Access::read, Share::read, Disposition::open_existing, OpenFlags::none);
  const auto again =
      open_file(path("DATA.BIN"), Access::read, Share::read, Disposition::open_existing, OpenFlags::none);
  const auto other = open_file(path("other.bin"), Access::none, share_all, Disposition::open_existing, OpenFlags::none);
  ASSERT_TRUE(first && again && other);
  const auto one = file_information(*first);
  const auto two = file_information(*again);
  const auto three = file_information(*other);
  ASSERT_TRUE(one && two && three);
  // Equal in every field: the two names reach one file, with the same volume serial and file
  // index.
  EXPECT_EQ(*one, *two);
  EXPECT_EQ(one->size, 12u);
  EXPECT_EQ(one->link_count, 1u);
  EXPECT_EQ(one->attributes & (file_attribute::directory | file_attribute::reparse_point), 0u);
  EXPECT_NE(one->last_write_time, 0u);
  EXPECT_EQ(one->volume_serial, three->volume_serial);
  // Both files are on one volume, so only the file index tells them apart.
  EXPECT_NE(one->file_index, three->file_index);
  // A create-new of the same name in another case meets the file that is there.
  EXPECT_EQ(error_of(open_file(path("data.BIN"), Access::write, Share::none, Disposition::create_new, OpenFlags::none)),
            win_error::file_exists);
}

TEST_F(Files, DispositionsCreateOrRefuseAsWindowsDoes) {
  EXPECT_EQ(
      error_of(open_file(path("missing.bin"), Access::read, share_all, Disposition::open_existing, OpenFlags::none)),
      win_error::file_not_found);
  EXPECT_EQ(error_of(open_file(path("no-folder\\new.bin"), Access::write, share_all, Disposition::create_new,
                               OpenFlags::none)),
            win_error::path_not_found);
  {
    // The block's end closes made, so the reopen below meets no holder.
    const auto made =
        open_file(path("always.bin"), Access::write, share_all, Disposition::open_always, OpenFlags::none);
    ASSERT_TRUE(made);
    ASSERT_TRUE(write(*made, view_of("kept")));
  }
  // open_always keeps what is there: no truncation.
  const auto kept = open_file(path("always.bin"), Access::read, share_all, Disposition::open_always, OpenFlags::none);
  ASSERT_TRUE(kept);
  EXPECT_EQ(read_from_start(*kept), "kept");
}

TEST_F(Files, ReadsWritesSeeksAndAppendsLandAtTheEnd) {
  make_file("log.txt", "first;");
  {
    const auto appender =
        open_file(path("log.txt"), Access::append, Share::read, Disposition::open_existing, OpenFlags::none);
    ASSERT_TRUE(appender);
    EXPECT_EQ(file_type(*appender), FileType::disk);
    // Moving to 0 does not move an append-only write: the reads below show "second;" after
    // "first;", not over it.
    ASSERT_TRUE(seek(*appender, 0, SeekOrigin::begin));
    const auto written = write(*appender, view_of("second;"));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 7u);
    EXPECT_TRUE(flush(*appender));
  }
  const auto file = open_file(path("log.txt"), Access::read | Access::write, Share::none, Disposition::open_existing,
                              OpenFlags::none);
  ASSERT_TRUE(file);
  EXPECT_EQ(read_from_start(*file), "first;second;");
  // "first;second;" is 13 bytes, so 7 back from the end is 13 - 7 = 6, the start of "second;".
  EXPECT_EQ(seek(*file, -7, SeekOrigin::end).value(), 6u);
  ASSERT_TRUE(write(*file, view_of("SECOND")));
  // Writing "SECOND" moves the position by its 6 bytes, from 6 to 12. The size stays 13 and the
  // final ';' is kept.
  EXPECT_EQ(seek(*file, 0, SeekOrigin::current).value(), 12u);
  EXPECT_EQ(read_from_start(*file), "first;SECOND;");
  EXPECT_EQ(file_information(*file)->size, 13u);
  // Seeking to before byte 0 fails with the negative-seek error instead of clamping to 0.
  EXPECT_EQ(error_of(seek(*file, -1, SeekOrigin::begin)), kNegativeSeek);
}

TEST_F(Files, AFolderOpensOnlyWithBackupSemanticsAndSaysItIsOne) {
  ASSERT_TRUE(create_directory(path("folder")));
  // Without backup semantics a folder is refused, even for an open asking no access.
  EXPECT_EQ(error_of(open_file(path("folder"), Access::none, share_all, Disposition::open_existing, OpenFlags::none)),
            win_error::access_denied);
  const auto folder =
      open_file(path("folder"), Access::none, share_all, Disposition::open_existing, OpenFlags::backup_semantics);
  ASSERT_TRUE(folder);
  const auto tag = attribute_tag_information(*folder);
  ASSERT_TRUE(tag);
  EXPECT_NE(tag->attributes & file_attribute::directory, 0u);
  EXPECT_EQ(tag->attributes & file_attribute::reparse_point, 0u);
  EXPECT_EQ(tag->reparse_tag, reparse_tag::none);
  EXPECT_NE(file_information(*folder)->attributes & file_attribute::directory, 0u);
}

TEST_F(Files, TheVolumeOfDriveCOpensAndFlushes) {
  const auto volume = open_volume("\\\\.\\C:");
  // Only a refusal of access skips the test; any other failure reaches the assert below, which
  // prints the OS error or 0.
  if (!volume && error_of(volume) == win_error::access_denied) {
    GTEST_SKIP() << "the volume opens for writing only with administrator rights, which this run lacks";
  }
  ASSERT_TRUE(volume) << volume.error().os_error.value_or(0);
  // The same name with a trailing backslash is refused as an invalid name.
  EXPECT_EQ(error_of(open_volume("\\\\.\\C:\\")), win_error::invalid_name);
  const auto flushed = flush_volume(*volume);
  // Only the invalid-function error skips; any other result is checked by the expectation below.
  if (error_of(flushed) == kInvalidFunction) {
    GTEST_SKIP() << "this system does not flush a volume (FlushFileBuffers on \\\\.\\C: is an invalid function "
                    "under wine)";
  }
  EXPECT_TRUE(flushed) << flushed.error().os_error.value_or(0);
}

}  // namespace
}  // namespace kestrane::platform::windows_testing
