/*
 * Tests that a folder opened with read_control and no deletion sharing, a hold, stops renames of
 * itself and of folders above it, from a child process and from this one. A hold that shares
 * deletion, or one already closed, does not stop them. Holds on a drive root or a link open those
 * objects themselves. Further tests cover known-folder lookups with their hook and fault, and
 * program_path mapping the running executable back onto the drives.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/directory.h"
#include "platform/fault_injection.h"
#include "platform/known_folder.h"
#include "platform/program_path.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/child_bodies.h"
#include "support/machines/private_drives.h"
#include "support/tools/spawned_program.h"

namespace kestrane::platform {
namespace {

using testing::error_of;
using testing::make_file;
using testing::make_folder;

// What the shell reports, none standing for a failed query.
std::vector<std::uint16_t> units_of(KnownFolder folder, std::size_t max_units) {
  // A failed query becomes an empty vector, so tests can compare sizes without unwrapping.
  auto units = known_folder_units(folder, max_units);
  return units ? std::move(*units) : std::vector<std::uint16_t>{};
}

util::Result<FileHandle> hold(std::string_view folder, Share share) {
  // read_control is the only access asked; backup_semantics lets a folder open, open_reparse_point
  // keeps a link from being followed.
  return open_file(folder, Access::read_control, share, Disposition::open_existing,
                   OpenFlags::backup_semantics | OpenFlags::open_reparse_point);
}

// In a child: the rename's Windows error, 0 when it succeeded.
KESTRANE_CHILD_BODY(rename_folder) {
  const auto renamed = rename_directory_replace(arguments.at(0), arguments.at(1));
  // The exit status carries only the low byte of the error, or 1 when the error has no os_error;
  // the parent compares that byte with a win_error value.
  return renamed ? 0 : static_cast<int>(renamed.error().os_error.value_or(1) & 0xFF);
}

class FolderHold : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    // Each test starts with C:\a\b holding the file f.
    PrivateDrivesTest::SetUp();
    make_folder("C:\\a");
    make_folder("C:\\a\\b");
    make_file("C:\\a\\b\\f", "x");
  }
};

TEST_F(FolderHold, NoOtherProcessMovesAHeldFolderOrAFolderAboveIt) {
  const std::uint32_t refused = win_error::sharing_violation;
  {
    const auto held = hold("C:\\a\\b", Share::read | Share::write);
    ASSERT_TRUE(held);
    // A child renaming the held folder or the folder above it gets sharing_violation.
    EXPECT_EQ(test_hooks::run_in_child_process(rename_folder, {"C:\\a\\b", "C:\\a\\c"}), refused);
    EXPECT_EQ(test_hooks::run_in_child_process(rename_folder, {"C:\\a", "C:\\z"}), refused);
    // This process is refused as well.
    EXPECT_EQ(error_of(rename_directory_replace("C:\\a", "C:\\z")), refused);
    // Reading its security, and the file in it, stay possible.
    EXPECT_TRUE(open_file("C:\\a\\b\\f", Access::read, Share::read, Disposition::open_existing, OpenFlags::none));
  }
  // A hold that shares deletion holds nothing back, and neither does a dropped one.
  const auto sharing = hold("C:\\a\\b", Share::read | Share::write | Share::deletion);
  ASSERT_TRUE(sharing);
  EXPECT_EQ(test_hooks::run_in_child_process(rename_folder, {"C:\\a", "C:\\z"}), 0);
}

TEST_F(FolderHold, AHeldDriveRootAndAHeldLinkAreOpenedAsThemselves) {
  // Moving what is below a held folder is no move of the folder: as on Windows, it goes ahead.
  const auto root = hold("C:\\", Share::read | Share::write);
  ASSERT_TRUE(root);
  EXPECT_EQ(test_hooks::run_in_child_process(rename_folder, {"C:\\a", "C:\\z"}), 0);
  test_hooks::create_symbolic_link("C:\\link", "C:\\a");
  const auto link = hold("C:\\link", Share::read | Share::write);
  ASSERT_TRUE(link);
  const auto information = file_information(*link);
  ASSERT_TRUE(information);
  // The reparse_point attribute shows the hold opened the link, not C:\a.
  EXPECT_NE(information->attributes & file_attribute::reparse_point, 0u);
  // Creating is never a hold's business.
  EXPECT_EQ(error_of(open_file("C:\\new", Access::read_control, Share::read, Disposition::open_always,
                               OpenFlags::backup_semantics)),
            win_error::invalid_parameter);
}

// Two names for one file inside a folder do not stop the folder from moving.
TEST_F(FolderHold, AFolderHoldingOneFileUnderTwoNamesMoves) {
  test_hooks::create_hard_link("C:\\a\\b\\f", "C:\\a\\b\\g");
  EXPECT_TRUE(rename_directory_replace("C:\\a", "C:\\z"));
}

TEST(KnownFolders, TheFixedTextsAndWhatTheHookReports) {
  const auto program_data = known_folder_units(KnownFolder::program_data, 32768);
  ASSERT_TRUE(program_data);
  const std::u16string expected = u"C:\\ProgramData";
  // The result ends with its terminating zero unit.
  EXPECT_EQ(std::u16string(program_data->begin(), program_data->end()), expected + u'\0');
  const auto program_files = known_folder_units(KnownFolder::program_files, 32768);
  ASSERT_TRUE(program_files);
  EXPECT_EQ(program_files->size(), 17u);
  // Cut at the units asked for.
  EXPECT_EQ(units_of(KnownFolder::program_data, 3).size(), 3u);

  // An unpaired high surrogate passes through the hook unchanged; setting nullopt afterwards
  // restores the normal answer.
  const std::vector<std::uint16_t> unpaired = {'C', ':', 0xD800, 0};
  test_hooks::set_known_folder_units(KnownFolder::program_files, unpaired);
  EXPECT_EQ(units_of(KnownFolder::program_files, 32768), unpaired);
  test_hooks::set_known_folder_units(KnownFolder::program_files, std::nullopt);
  EXPECT_EQ(units_of(KnownFolder::program_files, 32768).size(), 17u);

  faults::reset();
  // The armed fault makes the lookup fail with file_not_found; reset afterwards so the fault does
  // not reach later tests.
  faults::fail_call(FaultKind::known_folder, 1, win_error::file_not_found);
  EXPECT_EQ(error_of(known_folder_units(KnownFolder::program_data, 32768)), win_error::file_not_found);
  faults::reset();
}

// In a child started from a copy of this program: 0 when program_path names `arguments[0]`.
KESTRANE_CHILD_BODY(program_path_is) {
  const auto path = program_path();
  return path && *path == arguments.at(0) ? 0 : 1;
}

class ProgramPath : public test_support::PrivateDrivesTest {};

TEST_F(ProgramPath, MapsBackOntoTheDrivesAndFailsOutsideThem) {
  // This test program lives outside the drives root.
  EXPECT_EQ(error_of(program_path()), win_error::path_not_found);
  make_folder("C:\\tools");
  // The copy is placed in the host folder behind C:\tools, so the child's own path maps back to
  // C:\tools\copy.
  const std::string copy = host_root() + "/c/tools/copy";
  // Zeroed and read with one byte less than its size, since readlink does not add a terminating
  // zero.
  char own[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", own, sizeof own - 1), 0);
  ASSERT_EQ(test_support::run_program({"/bin/cp", own, copy}, {}).exit_code, 0);
  const auto run = test_support::run_program({copy, "--kestrane-child-body=program_path_is", "C:\\tools\\copy"},
                                             test_support::environment_with({}));
  // Exit 0 means the child's program_path returned exactly the mapped name.
  EXPECT_EQ(run.exit_code, 0);
  faults::reset();
  // With the self_path fault armed, program_path passes on that fault's access_denied.
  faults::fail_call(FaultKind::self_path, 1, win_error::access_denied);
  EXPECT_EQ(error_of(program_path()), win_error::access_denied);
}

}  // namespace
}  // namespace kestrane::platform
