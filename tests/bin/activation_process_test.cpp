/*
 * Tests activation_main by calling it in this process with an argument list, an optional trust
 * root and a PackageRun callable the test supplies, then reading what it printed on standard
 * output through a pipe. run() joins these: it opens the output pipe before the call and
 * afterwards reads the first printed line, while error_in takes the error code out of that text by
 * plain string search. The fixture skips unless the effective user is root, and only then sets up
 * the private drives.
 */
#include "bin/activation_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "activation/codes.h"
#include "platform/standard_output.h"
#include "support/machines/private_drives.h"
#include "trust/compiled_root.h"

namespace kestrane::bin {
namespace {

// Seven arguments the command line accepts; dropping the last leaves "--operator-sid" with no
// value.
const std::vector<std::string_view> kValid = {
    "--activate",     "--package",           "C:\\pkg", "--root-approved-release-sha256", "abc",
    "--operator-sid", "S-1-5-21-1-2-3-65534"};

// What one call returned and printed; output holds at most the bytes up to the first line feed.
struct Printed {
  int exit_code = -1;
  std::string output;
};

Printed run(const std::vector<std::string_view>& arguments, const std::optional<trust::Ed25519PublicKey>& root,
            const PackageRun& package_run) {
  // The pipe is opened before activation_main runs so that everything it prints lands in it.
  platform::test_hooks::StandardOutputPipe output;
  Printed printed;
  printed.exit_code = activation_main(arguments, root, package_run);
  // One document, ending with its line feed.
  while (printed.output.empty() || printed.output.back() != '\n') {
    // One byte per read, so nothing past the first line feed is taken; an empty read ends the loop
    // and leaves output without its line feed.
    const auto byte = output.read(1);
    if (byte.empty()) break;
    printed.output.push_back(static_cast<char>(byte.front()));
  }
  return printed;
}

std::string error_in(const std::string& document) {
  // Finds the first "error":" marker; with none, the empty string is returned.
  const auto start = document.find(R"("error":")");
  if (start == std::string::npos) return {};
  // 9 is the marker's length: for {"error":"PACKAGE_CHANGED"} `from` points at the P, and the text
  // runs to the next quote; with no closing quote, the rest of the document.
  const auto from = start + 9;
  return document.substr(from, document.find('"', from) - from);
}

class ActivationRun : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    // Checked before PrivateDrivesTest::SetUp, so a skipped test sets up no drives.
    if (::geteuid() != 0) GTEST_SKIP() << "the run's preconditions need root";
    PrivateDrivesTest::SetUp();
  }
};

TEST_F(ActivationRun, HandsTheCheckedRunToThePackageStepsAndPrintsTheirDocument) {
  // Stays empty unless the package step is called, which ASSERT_TRUE(given) checks below.
  std::optional<activation::ActivationArguments> given;
  std::string volume;
  const auto printed =
      run(kValid, trust::compiled_trust_root(),
          [&](const activation::ActivationArguments& arguments, const trust::Ed25519PublicKey&,
              const std::string& volume_path) -> util::Result<activation::ActivationResult> {
            given = arguments;
            volume = volume_path;
            return activation::ActivationResult(activation::ReadonlyPrerequisitesInstalled{std::string(32, '0')});
          });
  EXPECT_EQ(printed.exit_code, 0);
  EXPECT_NE(printed.output.find(R"("status":"READONLY_PREREQUISITES_INSTALLED")"), std::string::npos);
  ASSERT_TRUE(given);
  EXPECT_TRUE(given->activate);
  EXPECT_EQ(given->operator_sid, "S-1-5-21-1-2-3-65534");
  // The C++ literal is the text \\.\C:.
  EXPECT_EQ(volume, "\\\\.\\C:");
}

TEST_F(ActivationRun, TheCommandLineFirstThenTheCompiledRoot) {
  bool reached = false;
  // Any call sets `reached`, and the first two runs must leave it false.
  const PackageRun never = [&](const auto&, const auto&, const auto&) -> util::Result<activation::ActivationResult> {
    reached = true;
    return activation::codes::PACKAGE_CHANGED;
  };
  // Without the SID value, the command line is refused before the missing root is looked at.
  const std::vector<std::string_view> six(kValid.begin(), kValid.end() - 1);
  auto printed = run(six, std::nullopt, never);
  EXPECT_EQ(error_in(printed.output), "FIXED_ACTIVATION_ARGUMENTS_REQUIRED");
  EXPECT_EQ(printed.exit_code, 2);
  // Full arguments with no root give the root's refusal, still before the package step.
  printed = run(kValid, std::nullopt, never);
  EXPECT_EQ(error_in(printed.output), "TRUST_ROOT_NOT_PROVISIONED");
  EXPECT_FALSE(reached);
  // A refusal of the package steps is printed as any other.
  printed = run(kValid, trust::compiled_trust_root(), never);
  EXPECT_EQ(error_in(printed.output), "PACKAGE_CHANGED");
  EXPECT_EQ(printed.exit_code, 2);
}

}  // namespace
}  // namespace kestrane::bin
