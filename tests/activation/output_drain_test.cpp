/*
 * Tests OutputDrain, which takes what a started child writes on one pipe and keeps no more bytes
 * than its bound. Each test copies the stub owner into a tools folder on the private drives and
 * writes its plan beside it. It then starts the stub with odd environment entries, with or without
 * captured errors, and drains its outputs. Last, it checks the exit code and the kept bytes.
 */
#include "activation/output_drain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/child_program.h"
#include "platform/clock.h"
#include "platform/test_hooks.h"
#include "stub_environment.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "util/json_parse.h"

namespace kestrane::activation {
namespace {

namespace hooks = platform::test_hooks;

constexpr std::string_view kTools = "C:\\tools";
constexpr std::string_view kStub = "C:\\tools\\kestrane-owner.exe";

class OutputDrainTest : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    test_support::make_folder(kTools);
    // plan() writes stub-owner-plan.txt into this same tools folder, next to the copy.
    std::filesystem::copy_file(KESTRANE_STUB_OWNER_PROGRAM, hooks::host_path_of(kStub).value());
  }

  static void plan(const std::vector<std::string>& steps) {
    std::ofstream file(hooks::host_path_of(kTools).value() + "/stub-owner-plan.txt");
    for (const auto& step : steps) file << step << "\n";
  }

  static platform::ChildProgramStart start_in_own_folder(bool capture_errors) {
    // The empty working folder makes the child run in the starter's folder, as the first test
    // checks.
    platform::ChildProgramStart start{
        std::string(kStub), {"--report-local-state"}, "", stub_environment::odd_entries()};
    start.capture_errors = capture_errors;
    return start;
  }
};

// Far more than a pipe holds on each output at once: taking what waits on
// both in turn lets the child finish, and keeps only what was asked for.
TEST_F(OutputDrainTest, BothOutputsOfAChildAreTakenTogetherToTheirEnds) {
  plan({"errors 3000000", "environment", "errors 3000000"});
  auto started = platform::start_child_program(start_in_own_folder(true));
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->errors.is_open());
  // The 1 MiB bound holds the whole environment report, while only 10 of the 6,000,000 error bytes
  // fit the errors bound.
  OutputDrain output(started->output, 1 << 20);
  OutputDrain errors(started->errors, 10);
  // Taking from only one output would leave the other pipe full and the child blocked, so the loop
  // never ended.
  while (!output.ended() || !errors.ended()) {
    ASSERT_TRUE(output.take_waiting());
    ASSERT_TRUE(errors.take_waiting());
    platform::sleep_for(std::chrono::milliseconds(1));
  }
  // The child is waited for only after both drains ended, once no pipe can block it.
  EXPECT_EQ(platform::wait_for_child(started->child).value(), 0u);
  EXPECT_EQ(errors.kept(), util::Bytes(10, 'e'));
  // No working folder given: the child runs in the starter's.
  const auto report = util::parse_json_text(output.kept(), util::RepeatedKeys::refuse);
  ASSERT_TRUE(report);
  EXPECT_EQ(stub_environment::text_of(*report->find("folder")), std::filesystem::current_path().string());
  EXPECT_EQ(stub_environment::texts_of(*report, "environment"), stub_environment::odd_entries());
}

TEST_F(OutputDrainTest, ErrorsNotCapturedGoNowhere) {
  plan({"errors 3000000", "report {}"});
  auto started = platform::start_child_program(start_in_own_folder(false));
  ASSERT_TRUE(started);
  // Uncaptured errors give no handle, yet the child still ends with 0 after writing its 3,000,000
  // error bytes.
  EXPECT_FALSE(started->errors.is_open());
  OutputDrain output(started->output, 100);
  ASSERT_TRUE(output.take_to_end());
  EXPECT_EQ(platform::wait_for_child(started->child).value(), 0u);
  EXPECT_EQ(std::string(output.kept().begin(), output.kept().end()), "{}\n");
}

}  // namespace
}  // namespace kestrane::activation
