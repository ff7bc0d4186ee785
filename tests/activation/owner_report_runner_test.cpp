#include "activation/owner_report_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "activation/codes.h"
#include "activation_test_names.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "util/bytes.h"
#include "util/json_value.h"

namespace kestrane::activation {
namespace {

using namespace std::chrono_literals;
using platform::FaultKind;
namespace faults = platform::faults;
namespace hooks = platform::test_hooks;
using test_support::code_of;

using test_names::kPackage;
constexpr std::string_view kOwner = "C:\\package\\kestrane-owner.exe";

using test_names::host;

// The stub owner's bytes, as a package would carry them and the helper verify them.
const util::Bytes& stub_bytes() {
  static const util::Bytes bytes = [] {
    std::ifstream file(KESTRANE_STUB_OWNER_PROGRAM, std::ios::binary);
    return util::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// The stub owner as the packaged owner program, told by its plan file what to do.
class OwnerReportTest : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    test_support::make_folder(kPackage);
    std::filesystem::copy_file(KESTRANE_STUB_OWNER_PROGRAM, host(kOwner));
  }
  void TearDown() override {
    hooks::release_clock();
    PrivateDrivesTest::TearDown();
  }

  void plan(const std::vector<std::string>& steps) {
    std::ofstream file(host(kPackage) + "/stub-owner-plan.txt");
    for (const auto& step : steps) file << step << "\n";
  }

  std::string pid_file() { return host(kPackage) + "/stub-owner.pid"; }

  // Waits, in real time, until the never-ending stub has said who it is: as
  // long as its start takes, which depends on the machine.
  int stub_process_id() {
    for (;;) {
      std::ifstream file(pid_file());
      int process_id = 0;
      if (file >> process_id) return process_id;
      std::this_thread::sleep_for(10ms);
    }
  }
};

TEST_F(OwnerReportTest, RefusesAnyOtherOptionAndStartsNothing) {
  for (const std::string_view option : {"--Report-Product-Build", "--report-product-build ", "--report-local-state\n",
                                        "", "--report-product-build=1"}) {
    plan({"report {}"});
    EXPECT_EQ(code_of(run_owner_report(kOwner, stub_bytes(), option)), codes::FIXED_REPORT_FLAG_REQUIRED) << option;
  }
  EXPECT_EQ(faults::calls(FaultKind::child_start), 0u);
}

TEST_F(OwnerReportTest, RefusesAProgramWithoutAParentFolder) {
  for (const std::string_view path : {"kestrane-owner.exe", "C:\\", ""}) {
    EXPECT_EQ(code_of(run_owner_report(path, stub_bytes(), kReportProductBuildOption)), codes::FIXED_REPORT_PARENT)
        << path;
  }
  EXPECT_EQ(faults::calls(FaultKind::child_start), 0u);
}

TEST_F(OwnerReportTest, OnlyAnExitOfZeroWithOneDocumentWithinTheBoundCounts) {
  struct Case {
    std::vector<std::string> plan;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {{"report {\"flavour\":\"product\"}"}, "OK"},
      {{"report   {\"a\":1}  "}, "OK"},
      {{"report {\"flavour\":\"product\"}", "exit 2"}, codes::PRODUCT_BUILD_REPORT_REFUSED.text()},
      {{"silent", "exit 1"}, codes::PRODUCT_BUILD_REPORT_REFUSED.text()},
      {{"silent"}, codes::PRODUCT_BUILD_REPORT_SCHEMA.text()},
      {{"report {\"a\":1}{\"b\":2}"}, codes::PRODUCT_BUILD_REPORT_SCHEMA.text()},
      {{"report {\"a\":"}, codes::PRODUCT_BUILD_REPORT_SCHEMA.text()},
      {{"bytes 4096"}, "OK"},
      {{"bytes 4097"}, codes::PRODUCT_BUILD_REPORT_BOUND.text()},
      // Far more than a pipe holds: refused for its length, not killed for its time.
      {{"bytes 1048576"}, codes::PRODUCT_BUILD_REPORT_BOUND.text()},
      {{"bytes 1048576", "exit 3"}, codes::PRODUCT_BUILD_REPORT_REFUSED.text()},
  };
  for (const auto& c : cases) {
    plan(c.plan);
    const auto result = run_owner_report(kOwner, stub_bytes(), kReportProductBuildOption);
    EXPECT_EQ(code_of(result), c.expected) << c.plan.front();
  }
}

TEST_F(OwnerReportTest, GivesTheDocumentAsPrinted) {
  plan({"report {\"flavour\":\"product\",\"root_configured\":true}"});
  const auto report = run_owner_report(kOwner, stub_bytes(), kReportLocalStateOption);
  ASSERT_TRUE(report) << code_of(report);
  const auto* flavour = report->find("flavour");
  ASSERT_NE(flavour, nullptr);
  EXPECT_EQ(*flavour->as_string(), "product");
}

TEST_F(OwnerReportTest, RunsInTheProgramsFolderWithTheFixedSearchPathAndTheRestOfTheEnvironment) {
  ASSERT_EQ(::setenv("PATH", "/usr/bin:/bin", 1), 0);
  ASSERT_EQ(::setenv("path", "/elsewhere", 1), 0);
  ASSERT_EQ(::setenv("KESTRANE_STUB_MARK", "kept", 1), 0);
  plan({"environment"});
  const auto report = run_owner_report(kOwner, stub_bytes(), kReportProductBuildOption);
  ::unsetenv("path");
  ::unsetenv("KESTRANE_STUB_MARK");
  ASSERT_TRUE(report) << code_of(report);
  EXPECT_EQ(*report->find("path")->as_string(), "C:\\Windows\\System32");
  EXPECT_EQ(std::filesystem::path(*report->find("folder")->as_string()), std::filesystem::canonical(host(kPackage)));
  const auto* arguments = report->find("arguments")->as_array();
  ASSERT_EQ(arguments->size(), 1u);
  EXPECT_EQ(*(*arguments)[0].as_string(), kReportProductBuildOption);
}

TEST(FixedSearchPath, ReplacesEveryPathWhateverItsCaseAndNothingElse) {
  const std::vector<std::string> given = {"PATH=/usr/bin", "Path=x",  "pAtH=",        "PATHEXT=.exe",
                                          "XPATH=y",       "HOME=/h", "=C:=C:\\work", "path"};
  const std::vector<std::string> expected = {"PATH=C:\\Windows\\System32",
                                             "Path=C:\\Windows\\System32",
                                             "pAtH=C:\\Windows\\System32",
                                             "PATHEXT=.exe",
                                             "XPATH=y",
                                             "HOME=/h",
                                             "=C:=C:\\work",
                                             "path"};
  EXPECT_EQ(with_fixed_search_path(given), expected);
}

// Bytes that are no program, or a folder that is not there, start nothing.
TEST_F(OwnerReportTest, AProgramThatCannotStartIsASpawnFailure) {
  EXPECT_EQ(code_of(run_owner_report(kOwner, util::as_bytes("not a program"), kReportProductBuildOption)),
            codes::PRODUCT_BUILD_REPORT_SPAWN);
  EXPECT_EQ(code_of(run_owner_report("C:\\missing\\kestrane-owner.exe", stub_bytes(), kReportProductBuildOption)),
            codes::PRODUCT_BUILD_REPORT_SPAWN);
}

// What runs is the bytes given, whatever the file at the path holds when the
// run starts: another program there, or none, never runs; and a script given
// as the bytes does not run either (an image is no file a shell can open).
TEST_F(OwnerReportTest, RunsTheBytesGivenAndNeverWhatTheFileAtThePathHolds) {
  const std::string marker = host(kPackage) + "/script-ran";
  const std::string script = "#!/bin/sh\ntouch '" + marker + "'\necho '{\"flavour\":\"script\"}'\n";
  plan({"report {\"flavour\":\"stub\"}"});

  std::filesystem::remove(host(kOwner));
  { std::ofstream(host(kOwner)) << script; }
  std::filesystem::permissions(host(kOwner), std::filesystem::perms::owner_all);
  for (const std::string_view path : {kOwner, std::string_view("C:\\package\\missing.exe")}) {
    const auto report = run_owner_report(path, stub_bytes(), kReportProductBuildOption);
    ASSERT_TRUE(report) << code_of(report) << " " << path;
    EXPECT_EQ(*report->find("flavour")->as_string(), "stub") << path;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  std::filesystem::copy_file(KESTRANE_STUB_OWNER_PROGRAM, host(kOwner),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(code_of(run_owner_report(kOwner, util::as_bytes(script), kReportProductBuildOption)),
            codes::PRODUCT_BUILD_REPORT_REFUSED);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(OwnerReportTest, FailedCallsGiveTheirCodesAndLeaveNoChild) {
  struct Case {
    FaultKind kind;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {FaultKind::child_start, codes::PRODUCT_BUILD_REPORT_SPAWN.text()},
      {FaultKind::child_query, codes::PRODUCT_BUILD_REPORT_WAIT.text()},
      {FaultKind::read, codes::PRODUCT_BUILD_REPORT_OUTPUT.text()},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(pid_file());
    faults::reset();
    int process_id = 0;
    // A failed read needs a child that has ended; for the others the child
    // runs on and has said who it is before the call fails.
    if (c.kind == FaultKind::read) {
      plan({"report {}"});
    } else {
      plan({"never-end"});
      faults::before_call(FaultKind::child_query, 1, [&] { process_id = stub_process_id(); });
    }
    faults::fail_call(c.kind, 1, platform::win_error::access_denied);
    EXPECT_EQ(code_of(run_owner_report(kOwner, stub_bytes(), kReportProductBuildOption)), c.expected)
        << platform::fault_kind_name(c.kind);
    if (process_id > 0) {
      EXPECT_TRUE(::kill(process_id, 0) != 0 && errno == ESRCH);
    }
  }
}

// The limit runs on the driven clock: every 20 ms sleep moves it exactly, so
// the poll at exactly 10.000000000 s is seen, and still waits.
TEST_F(OwnerReportTest, ATenSecondLimitThatStillWaitsAtExactlyTenSeconds) {
  struct Case {
    std::chrono::nanoseconds jump;  // added before the second poll
    std::uint64_t polls;
  };
  const std::vector<Case> cases = {
      {0ns, 502},             // 0, 20 ms, ..., 10.000 s wait; 10.020 s ends it
      {10s - 20ms, 3},        // the second poll at exactly 10 s waits
      {10s - 20ms + 1ns, 2},  // one nanosecond more ends it there
  };
  for (const auto& c : cases) {
    std::filesystem::remove(pid_file());
    plan({"never-end"});
    faults::reset();
    hooks::drive_clock(1000s);
    int process_id = 0;
    faults::before_call(FaultKind::child_query, 1, [&] { process_id = stub_process_id(); });
    faults::before_call(FaultKind::child_query, 2, [&] { hooks::advance_clock(c.jump); });
    EXPECT_EQ(code_of(run_owner_report(kOwner, stub_bytes(), kReportProductBuildOption)),
              codes::OWNED_READONLY_BUILD_REPORT_TIMEOUT);
    EXPECT_EQ(faults::calls(FaultKind::child_query), c.polls) << c.jump.count();
    EXPECT_EQ(faults::calls(FaultKind::child_terminate), 1u);
    EXPECT_EQ(faults::calls(FaultKind::child_wait), 1u);
    // Ended and waited for: the process is gone, not even a zombie is left.
    ASSERT_GT(process_id, 0);
    EXPECT_TRUE(::kill(process_id, 0) != 0 && errno == ESRCH);
    hooks::release_clock();
  }
}

}  // namespace
}  // namespace kestrane::activation
