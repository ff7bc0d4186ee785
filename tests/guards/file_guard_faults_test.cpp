#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "guards/codes.h"
#include "guards/exclusive_file.h"
#include "guards/lock_file.h"
#include "guards/new_directory.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/sweeps/fault_sweep.h"

// On both systems: Windows runs it too, with its own backend behind the seam.
namespace kestrane::guards {
namespace {

KESTRANE_ERROR_CODE(BUSY);  // a code of this test only

// The guards that create something: every failed call of the seam on their way
// is reported as their failure with its number, never as success, and nothing
// stays held afterwards.
TEST(FileGuardFaults, CreatingGuardsReportEveryFailedCall) {
  const std::string native = test_support::swept_path("native");
  struct Guard {
    const char* name;
    std::string path;
    std::function<util::Result<void>(const std::string&)> act;
  };
  const Guard guards[] = {
      {"new directory", native + "\\ops", [](const std::string& path) { return create_new_directory(path); }},
      {"lock file", native + "\\a.lock",
       [](const std::string& path) -> util::Result<void> {
         const auto attempt = open_lock_file(path);
         if (!attempt) return attempt.error();
         if (!attempt->acquired()) return util::ErrorCode(BUSY);
         return {};
       }},
      {"exclusive file", native + "\\member",
       [](const std::string& path) -> util::Result<void> {
         const auto file = open_file_exclusive(path, ExclusiveOpen::create_new);
         if (!file) return file.error();
         return {};
       }},
  };
  for (const Guard& guard : guards) {
    SCOPED_TRACE(guard.name);
    std::optional<util::Result<void>> outcome;
    const test_support::FaultScenario scenario{
        .setup = [&] { test_support::make_folder(native); },
        .act = [&] { outcome = guard.act(guard.path); },
        .check =
            [&](const test_support::FaultPoint* point) {
              ASSERT_TRUE(outcome);
              if (point == nullptr) {
                EXPECT_TRUE(*outcome);
              } else {
                ASSERT_FALSE(*outcome);
                EXPECT_EQ(outcome->error().os_error, platform::win_error::io_device) << outcome->error().code;
              }
              const auto again = open_file_exclusive(guard.path, ExclusiveOpen::open_existing);
              EXPECT_TRUE(again || again.error().os_error != platform::win_error::sharing_violation);
            },
    };
    EXPECT_GT(test_support::sweep_failing_calls(scenario, platform::all_fault_kinds, platform::win_error::io_device),
              0u);
  }
}

}  // namespace
}  // namespace kestrane::guards
