/*
 * Tests the file layer's Windows-style behaviour on the private drives fixture. They check which
 * error number each failing open, create, list or rename gives, and how open_always and create_new
 * treat existing names. They also check that creating a file flushes its folder, and what seek,
 * read, write and file_information report. The last tests cover how append-only handles and the
 * crash model keep appended bytes. Each test builds its tree with make_file and make_folder and
 * compares results through error_of.
 */
#include <gtest/gtest.h>

#include "file_helpers.h"
#include "platform/crash_model.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/private_drives.h"

namespace kestrane::platform {
namespace {

using namespace testing;

class Files : public test_support::PrivateDrivesTest {};

// The same clash gives two numbers: create_new reports file_exists for a file or a folder, while
// create_directory reports already_exists for both.
TEST_F(Files, CreateNewRefusesAnyExistingName) {
  make_file("C:\\file", "x");
  make_folder("C:\\folder");
  EXPECT_EQ(error_of(open_exclusive("C:\\file", Disposition::create_new)), win_error::file_exists);
  EXPECT_EQ(error_of(open_exclusive("C:\\folder", Disposition::create_new)), win_error::file_exists);
  EXPECT_EQ(error_of(create_directory("C:\\folder")), win_error::already_exists);
  EXPECT_EQ(error_of(create_directory("C:\\file")), win_error::already_exists);
}

// Only a missing last step gives file_not_found; a missing step before it, or an unknown drive
// such as Q:, gives path_not_found. Each case goes through three entry points so that they must
// agree.
TEST_F(Files, MissingObjectAndMissingPathHaveTheirOwnNumbers) {
  make_folder("C:\\folder");
  struct Case {
    const char* path;
    std::uint32_t error;
  };
  const Case cases[] = {
      {"C:\\folder\\missing", win_error::file_not_found},
      {"C:\\missing\\file", win_error::path_not_found},
      {"C:\\missing\\deeper\\file", win_error::path_not_found},
      {"Q:\\", win_error::path_not_found},
      {"Q:\\file", win_error::path_not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(open_exclusive(c.path, Disposition::open_existing)), c.error);
    EXPECT_EQ(error_of(open_attributes(c.path)), c.error);
    EXPECT_EQ(error_of(path_attributes_no_follow(c.path)), c.error);
  }
  // Creating under a missing parent is also path_not_found, for a file and for a folder.
  EXPECT_EQ(error_of(open_exclusive("C:\\missing\\file", Disposition::create_new)), win_error::path_not_found);
  EXPECT_EQ(error_of(create_directory("C:\\missing\\folder")), win_error::path_not_found);
}

// A file standing where a folder step is expected counts as a missing path step, not as access
// denied.
TEST_F(Files, AFileUsedAsAFolderIsAMissingPath) {
  make_file("C:\\file", "x");
  EXPECT_EQ(error_of(open_exclusive("C:\\file\\inner", Disposition::open_existing)), win_error::path_not_found);
  EXPECT_EQ(error_of(create_directory("C:\\file\\inner")), win_error::path_not_found);
}

TEST_F(Files, OpenAlwaysCreatesOnceThenReopensTheSameFile) {
  FileInformation created;
  {
    const auto handle = open_file("C:\\lock", Access::read | Access::write, Share::none, Disposition::open_always,
                                  OpenFlags::open_reparse_point);
    ASSERT_TRUE(handle);
    created = file_information(*handle).value();
    ASSERT_EQ(write(*handle, util::as_bytes("kept")).value(), 4u);
  }
  const auto handle = open_file("C:\\lock", Access::read | Access::write, Share::none, Disposition::open_always,
                                OpenFlags::open_reparse_point);
  ASSERT_TRUE(handle);
  const auto reopened = file_information(*handle).value();
  // file_index and volume_serial together identify the object, so equal pairs show the second
  // open_always reopened the same file.
  EXPECT_EQ(reopened.file_index, created.file_index);
  EXPECT_EQ(reopened.volume_serial, created.volume_serial);
  EXPECT_EQ(read_all(*handle), bytes_of("kept"));  // never truncated
}

TEST_F(Files, CreatingAFileFlushesItsFolder) {
  make_folder("C:\\d");
  // Zeroes the call counters, so the counts below cover only these two opens: one folder flush for
  // create_new, none added by opening the existing file.
  faults::reset();
  ASSERT_TRUE(open_exclusive("C:\\d\\new", Disposition::create_new));
  EXPECT_EQ(faults::calls(FaultKind::flush), 1u);
  ASSERT_TRUE(open_exclusive("C:\\d\\new", Disposition::open_existing));
  EXPECT_EQ(faults::calls(FaultKind::flush), 1u);
}

TEST_F(Files, AFailedFolderFlushFailsTheCreate) {
  // Arms the flush fault with io_device, so the folder flush of the following create fails and
  // that error becomes the create's result.
  faults::fail_call(FaultKind::flush, 1, win_error::io_device);
  EXPECT_EQ(error_of(open_exclusive("C:\\new", Disposition::create_new)), win_error::io_device);
  // The name exists, so nothing can take it for free.
  EXPECT_EQ(error_of(open_exclusive("C:\\new", Disposition::create_new)), win_error::file_exists);
}

// Trace: 11 bytes written; seek to end gives 11; -5 from there gives 6; the read returns the last
// 5 bytes; the next read at the end returns 0; read_all rewinds and sees all 11.
TEST_F(Files, WritesReadsAndSeeks) {
  auto handle = open_exclusive("C:\\data", Disposition::create_new);
  ASSERT_TRUE(handle);
  EXPECT_EQ(write(*handle, util::as_bytes("hello world")).value(), 11u);
  EXPECT_TRUE(flush(*handle));
  EXPECT_EQ(seek(*handle, 0, SeekOrigin::end).value(), 11u);
  EXPECT_EQ(seek(*handle, -5, SeekOrigin::current).value(), 6u);
  std::uint8_t buffer[16];
  EXPECT_EQ(read(*handle, buffer).value(), 5u);
  EXPECT_EQ(read(*handle, buffer).value(), 0u);
  EXPECT_EQ(read_all(*handle), bytes_of("hello world"));
  // A negative absolute position is refused with invalid_parameter.
  EXPECT_EQ(error_of(seek(*handle, -1, SeekOrigin::begin)), win_error::invalid_parameter);
}

// A plain file reads back as normal with size 5, one link, a disk type and no reparse tag.
TEST_F(Files, InformationDescribesTheObject) {
  make_file("C:\\file", "12345");
  const auto handle = open_attributes("C:\\file");
  ASSERT_TRUE(handle);
  auto information = file_information(*handle).value();
  EXPECT_EQ(information.attributes, file_attribute::normal);
  EXPECT_EQ(information.size, 5u);
  EXPECT_EQ(information.link_count, 1u);
  EXPECT_EQ(file_type(*handle), FileType::disk);
  EXPECT_EQ(attribute_tag_information(*handle).value().reparse_tag, reparse_tag::none);

  // Changes made by name show through the already open handle: the hard link raises link_count to
  // 2, the write time changes, and file_index stays the same.
  test_hooks::create_hard_link("C:\\file", "C:\\second");
  constexpr std::uint64_t year_2001 = 126'227'808'000'000'000;  // 2001-01-01 as a file time
  test_hooks::set_last_write_time("C:\\file", year_2001);
  const auto changed = file_information(*handle).value();
  EXPECT_EQ(changed.link_count, 2u);
  EXPECT_EQ(changed.last_write_time, year_2001);
  EXPECT_EQ(changed.file_index, information.file_index);
}

// Without backup_semantics a folder is refused with access_denied, even for an attribute-only
// open; open_always on a folder is refused the same way.
TEST_F(Files, FoldersOpenOnlyWithBackupSemantics) {
  make_folder("C:\\folder");
  EXPECT_EQ(error_of(open_file("C:\\folder", Access::read, Share::read, Disposition::open_existing, OpenFlags::none)),
            win_error::access_denied);
  EXPECT_EQ(error_of(open_file("C:\\folder", Access::none, share_all, Disposition::open_existing, OpenFlags::none)),
            win_error::access_denied);
  EXPECT_EQ(error_of(open_exclusive("C:\\folder", Disposition::open_always)), win_error::access_denied);
  const auto folder =
      open_file("C:\\folder", Access::read, Share::read, Disposition::open_existing, OpenFlags::backup_semantics);
  ASSERT_TRUE(folder);
  const auto information = file_information(*folder).value();
  EXPECT_EQ(information.attributes, file_attribute::directory);
  // A folder reports one link and size 0.
  EXPECT_EQ(information.link_count, 1u);
  EXPECT_EQ(information.size, 0u);
  // A drive root opens as a folder through the attribute helper.
  const auto drive_root = open_attributes("C:\\");
  ASSERT_TRUE(drive_root);
  EXPECT_EQ(file_information(*drive_root).value().attributes, file_attribute::directory);
}

// Drive roots, present (C:) or absent (Q:), cannot be created by either disposition or by
// create_directory: each gets access_denied, not file_exists or path_not_found.
TEST_F(Files, NothingCreatesOrMovesADrive) {
  for (const char* drive : {"C:\\", "Q:\\"}) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(error_of(open_exclusive(drive, Disposition::create_new)), win_error::access_denied);
    EXPECT_EQ(error_of(open_exclusive(drive, Disposition::open_always)), win_error::access_denied);
    EXPECT_EQ(error_of(create_directory(drive)), win_error::access_denied);
  }
  make_folder("C:\\folder");
  // Renaming onto a drive root or moving a root away is refused too.
  EXPECT_EQ(error_of(rename_directory_replace("C:\\folder", "Q:\\")), win_error::access_denied);
  EXPECT_EQ(error_of(rename_directory_replace("C:\\", "C:\\folder\\moved")), win_error::access_denied);
  // A plain lookup of the absent drive stays path_not_found; access_denied comes only from
  // attempts to create or move.
  EXPECT_EQ(error_of(path_attributes_no_follow("Q:\\")), win_error::path_not_found);
  EXPECT_TRUE(path_attributes_no_follow("C:\\folder"));
}

// A FIFO at a file name refuses data opens with access_denied, with or without open_reparse_point.
// Only the attribute open succeeds, reporting a device attribute and a pipe type.
TEST_F(Files, APipeAtAFileNameGivesNoDataAndNeverBlocks) {
  test_hooks::create_fifo("C:\\pipe");
  EXPECT_EQ(error_of(open_file("C:\\pipe", Access::read, Share::read, Disposition::open_existing,
                               OpenFlags::open_reparse_point)),
            win_error::access_denied);
  EXPECT_EQ(error_of(open_exclusive("C:\\pipe", Disposition::open_existing)), win_error::access_denied);
  const auto attributes = open_attributes("C:\\pipe");
  ASSERT_TRUE(attributes);
  EXPECT_EQ(file_information(*attributes).value().attributes, file_attribute::device);
  EXPECT_EQ(file_type(*attributes), FileType::pipe);
}

TEST_F(Files, PathsThatDoNotMapAreInvalidNames) {
  // In order: relative, drive-relative, UNC, a dot-dot step and a stream colon; each gives
  // invalid_name from open, create_directory and list_directory.
  for (const char* path : {"relative", "C:x", "\\\\server\\share\\x", "C:\\a\\..\\b", "C:\\a:stream"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_of(open_exclusive(path, Disposition::open_always)), win_error::invalid_name);
    EXPECT_EQ(error_of(create_directory(path)), win_error::invalid_name);
    EXPECT_EQ(error_of(list_directory(path)), win_error::invalid_name);
  }
}

// An append-only open adds at the end, wherever the position was put, both
// on a file it opens and on one it creates.
TEST_F(Files, AppendOnlyWritesLandAtTheEnd) {
  make_file("C:\\log", "first;");
  for (const auto disposition : {Disposition::open_existing, Disposition::create_new}) {
    // One body covers appending to an existing file and to a file the open creates.
    const std::string path = disposition == Disposition::create_new ? "C:\\new-log" : "C:\\log";
    {
      const auto file = open_file(path, Access::append, Share::read, disposition, OpenFlags::open_reparse_point);
      ASSERT_TRUE(file) << path;
      // Seeking to the start before each write does not move where the write lands.
      ASSERT_TRUE(seek(*file, 0, SeekOrigin::begin));
      ASSERT_EQ(write(*file, bytes_of("second;")).value(), 7u);
      ASSERT_TRUE(seek(*file, 0, SeekOrigin::begin));
      ASSERT_EQ(write(*file, bytes_of("third;")).value(), 6u);
    }
    // The created file starts empty, so expected content is "second;third;" there and
    // "first;second;third;" on the existing file.
    const std::string kept = disposition == Disposition::create_new ? "" : "first;";
    // The earlier scope has closed the append handle, so this no-sharing open can succeed.
    EXPECT_EQ(read_all(open_exclusive(path, Disposition::open_existing).value()), bytes_of(kept + "second;third;"));
  }
}

// The crash model keeps appended bytes where they landed.
TEST_F(Files, AppendedBytesSurviveACutWhereTheyLanded) {
  // The file exists before recording starts, so only the appended bytes depend on the flush.
  make_file("C:\\log", "first;");
  crash_model::start_recording();
  {
    const auto file = open_file("C:\\log", Access::append, Share::read, Disposition::open_existing, OpenFlags::none);
    ASSERT_TRUE(file);
    ASSERT_TRUE(write(*file, bytes_of("second;")));
    ASSERT_TRUE(flush(*file));
  }
  // Unflushed names and data are dropped, yet the flushed append stays after "first;".
  crash_model::cut_power({crash_model::UnflushedNames::lost, crash_model::UnflushedData::lost});
  EXPECT_EQ(read_all(open_exclusive("C:\\log", Disposition::open_existing).value()), bytes_of("first;second;"));
}

}  // namespace
}  // namespace kestrane::platform
