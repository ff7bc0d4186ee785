/*
 * Sweeps failures of each open, file-info and read call made while reading a package file with a
 * 64-byte bound. The setup makes a folder holding a two-byte release file, and a clean run must
 * succeed. A run with one failed call must be refused with one of the listed codes and the
 * injected io_device number. After each run the result is dropped and the folder renamed, which
 * shows nothing is still held.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "activation/codes.h"
#include "activation/package_file.h"
#include "guards/codes.h"
#include "platform/directory.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/sweeps/fault_sweep.h"

// On both systems: Windows runs it too, with its own backend behind the seam.
namespace kestrane::activation {
namespace {

using platform::FaultKind;

TEST(HeldFilesSweep, EveryFailedCallIsRefusedAndLeavesNothingHeld) {
  const std::string folder = test_support::swept_path("pkg");
  const std::string file = folder + "\\release.json";
  // Empty until the read runs, so the check can tell a run that never read.
  std::optional<util::Result<PackageFile>> read;
  const test_support::FaultScenario scenario{
      [&] {
        test_support::make_folder(folder);
        test_support::make_file(file, "{}");
      },
      [&] { read.emplace(read_package_file(file, 64)); },
      [&](const test_support::FaultPoint* point) {
        ASSERT_TRUE(read);
        EXPECT_EQ(read->ok(), point == nullptr) << (point ? test_support::describe(*point) : "clean run");
        if (!read->ok()) {
          // The walk or the step that failed, with the system's number.
          EXPECT_THAT(read->error().code,
                      ::testing::AnyOf(guards::codes::PATH_METADATA_FAILED, codes::PACKAGE_PARENT_HOLD,
                                       codes::PACKAGE_FILE_HOLD, guards::codes::FILE_HANDLE_INFORMATION_FAILED,
                                       codes::PACKAGE_READ));
          EXPECT_EQ(read->error().os_error, platform::win_error::io_device);
        }
        read.reset();
        // Held no longer, the folder moves.
        EXPECT_TRUE(platform::rename_directory_replace(folder, test_support::swept_path("moved")));
      }};
  const FaultKind kinds[] = {FaultKind::open, FaultKind::file_info, FaultKind::read};
  // The sweep's returned count must exceed five.
  EXPECT_GT(test_support::sweep_failing_calls(scenario, kinds, platform::win_error::io_device), 5u);
}

}  // namespace
}  // namespace kestrane::activation
