#include "owner_program.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kestrane/build_pins.h"
#include "platform/test_hooks.h"
#include "profile/profile_pins.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/signers/manifest_fixtures.h"
#include "support/tools/spawned_program.h"
#include "util/hex.h"

namespace kestrane::bin {
namespace {

using testing::owner_command;
using testing::OwnerProgram;

const std::string kManifestPath = "C:\\manifest.json";
const std::string kHandle = "0123456789abcdef0123456789abcdef";

test_support::ProgramRun run_owner(const std::vector<std::string>& arguments) {
  return test_support::run_program(owner_command(arguments), test_support::environment_with({}));
}

std::string error_line(std::string_view request_id, std::string_view code) {
  return R"({"schema":"kestrane-owner-process/2","request_id":")" + std::string(request_id) + R"(","error":{"code":")" +
         std::string(code) + R"("}})";
}

std::string command_line(std::string_view request_id, std::string_view method, std::string_view params) {
  return R"({"schema":"kestrane-owner-process/2","request_id":")" + std::string(request_id) + R"(","method":")" +
         std::string(method) + R"(","params":)" + std::string(params) + "}";
}

std::string cleanup_line(std::string_view request_id) {
  return command_line(request_id, "cleanup_local", R"({"handle":")" + kHandle + R"(","reason":"tidy"})");
}

std::string shutdown_line(std::string_view request_id) { return command_line(request_id, "shutdown_owner", "{}"); }

std::string build_report_text() {
  const std::string_view root_sha256 = build_pins::kRootPublicKeySha256Hex;
  const bool pinned = root_sha256.size() == 64;
  return R"({"PLC_requests":0,"build_identity":"native-owner-build08-fixed-root-v1","flavour":"product",)"
         R"("machine_state_changed":false,"machine_state_read":false,"profile_sha256":")" +
         std::string(profile::EXPECTED_PROFILE_SHA256) + R"(","public_root_sha256":)" +
         (pinned ? "\"" + std::string(root_sha256) + "\"" : std::string("null")) + R"(,"root_configured":)" +
         (pinned ? "true" : "false") + R"(,"schema":"native-build08-product-build-report/1"})" + "\n";
}

TEST(OwnerBuildReport, AloneItPrintsTheFixedReportTheSameEveryTime) {
  const auto first = run_owner({"--report-product-build"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.output, build_report_text());
  const auto second = run_owner({"--report-product-build"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.output, first.output);
}

// Wherever it stands beside another argument, even as another option's
// value, only the error form is printed; nothing else is looked at.
TEST(OwnerBuildReport, BesideAnyOtherArgumentItPrintsTheErrorFormOnly) {
  const std::vector<std::vector<std::string>> cases = {
      {"--report-product-build", "--report-product-build"},
      {"--manifest", "--report-product-build"},
      {"--report-local-state", "--report-product-build"},
      {"--report-product-build", "\xff"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    const auto run = run_owner(arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, R"({"PLC_requests":0,"error":"FIXED_BUILD_REPORT_ARGUMENT_REQUIRED",)"
                          R"("schema":"native-build08-product-build-report/1"})"
                          "\n");
  }
}

// Nobody reads the report: its write is given up after the 6 s that any
// response line has, and the run ends with 2 like the other one-shot modes.
TEST(OwnerBuildReport, AStandardOutputNobodyReadsEndsTheRunWith2) {
  const auto child = test_support::spawn_with_full_output(owner_command({"--report-product-build"}),
                                                          test_support::environment_with({}));
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(test_support::wait_for_exit(child->pid), 2);
}

// The program starts with SIGPIPE at its default, as a supervisor would
// start it: a failed write must end in 2, not in a signal, whether it is the
// build report, written directly, or a line of the stdout writer.
TEST(OwnerClosedOutput, EveryModeEndsWith2AndNotByASignal) {
  const std::vector<std::vector<std::string>> cases = {
      {"--report-product-build"},
      {},
      {"--report-local-state"},
      {"--apply-disposition-hex", "00"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.empty() ? "no argument" : arguments.front());
    const auto pid =
        test_support::spawn_with_closed_output(owner_command(arguments), test_support::environment_with({}));
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(test_support::wait_for_exit(*pid), 2);
  }
}

TEST(OwnerArgumentsRefused, OneStartupLineAndExitCode2) {
  const std::string pin(64, 'a');
  struct Case {
    std::vector<std::string> arguments;
    const char* code;
  };
  const Case cases[] = {
      {{}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--manifest", "a", "--manifest", "b"}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--report-local-state", "--apply-disposition-hex", "ab"}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--manifest-sha256"}, "ARGUMENT_VALUE_REQUIRED"},
      {{"--manifest", "\xed\xa0\x80", "--manifest-sha256", pin}, "ARGUMENT_UTF8_REQUIRED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto run = run_owner(c.arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, error_line("startup", c.code) + "\n");
  }
}

// A refused disposition is printed once, on its own line, and no "startup"
// line follows it.
TEST(OwnerDisposition, ARefusalIsPrintedOnceOnTheDispositionLine) {
  const auto run = run_owner({"--apply-disposition-hex", "0"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, error_line("disposition", "DISPOSITION_ENVELOPE_HEX") + "\n");
}

class OwnerManifestMode : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    test_support::make_file(kManifestPath, manifest_text_);
  }

  std::vector<std::string> manifest_arguments(const std::string& pin) const {
    return {"--manifest", kManifestPath, "--manifest-sha256", pin};
  }
  std::vector<std::string> manifest_arguments() const { return manifest_arguments(pin_); }

  const std::string manifest_text_ = test_support::manifest_text(test_support::valid_read_manifest());
  const std::string pin_ = util::sha256_hex(util::as_bytes(manifest_text_));
};

TEST_F(OwnerManifestMode, AStartUpRefusalIsOneStartupLineBeforeAnythingElse) {
  std::string upper_pin = pin_;
  for (char& c : upper_pin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::vector<std::string> arguments;
    const char* code;
  };
  const Case cases[] = {
      // The pin is refused before the path, which does not exist, is opened.
      {{"--manifest", "C:\\absent.json", "--manifest-sha256", upper_pin}, "MANIFEST_BOUND_OR_PIN"},
      {manifest_arguments(std::string(64, '0')), "MANIFEST_SHA256_MISMATCH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    OwnerProgram owner(c.arguments);
    EXPECT_EQ(owner.rest_of_output(), error_line("startup", c.code) + "\n");
    EXPECT_EQ(owner.exit_code(), 2);
  }
}

TEST_F(OwnerManifestMode, StandardInputFromAFileIsRefusedOnceTheManifestHolds) {
  const auto host_path = platform::test_hooks::host_path_of(kManifestPath);
  ASSERT_TRUE(host_path);
  auto child = test_support::spawn_with_input_file(owner_command(manifest_arguments()),
                                                   test_support::environment_with({}), *host_path);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(test_support::read_to_end(child->output), error_line("startup", "STDIN_BYTE_PIPE_REQUIRED") + "\n");
  EXPECT_EQ(test_support::wait_for_exit(child->pid), 2);
}

TEST_F(OwnerManifestMode, InputThatEndsAtOncePrintsNothing) {
  OwnerProgram owner(manifest_arguments());
  owner.close_input();
  EXPECT_EQ(owner.rest_of_output(), "");
  EXPECT_EQ(owner.exit_code(), 0);
}

// A line that cannot be framed or parsed is answered once and ends the
// session normally; the line after it is never answered.
TEST_F(OwnerManifestMode, ARefusedLineIsAnsweredOnceAndEndsTheRun) {
  struct Case {
    std::string input;
    std::string answer;
  };
  const Case cases[] = {
      {"{\"schema\"\r\n", error_line("framing", "CR_LINE_FORBIDDEN")},
      {"\n", error_line("framing", "EMPTY_COMMAND_LINE")},
      {std::string(65'537, 'x') + "\n", error_line("framing", "COMMAND_LINE_BOUND")},
      {"not json\n", error_line("parse", "STRICT_COMMAND_JSON")},
      {command_line("r1", "Shutdown_owner", "{}") + "\n", error_line("parse", "METHOD_UNKNOWN")},
      {command_line("r1", "shutdown_owner", R"({"mode":"create_new"})") + "\n",
       error_line("parse", "METHOD_PARAMS_MISMATCH")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    OwnerProgram owner(manifest_arguments());
    owner.send(c.input + shutdown_line("after") + "\n");
    EXPECT_EQ(owner.rest_of_output(), c.answer + "\n");
    EXPECT_EQ(owner.exit_code(), 0);
  }
}

TEST_F(OwnerManifestMode, ALineCutOffByTheEndOfInputIsAFramingRefusal) {
  OwnerProgram owner(manifest_arguments());
  owner.send(shutdown_line("cut"));
  owner.close_input();
  EXPECT_EQ(owner.rest_of_output(), error_line("framing", "PARTIAL_LINE_AT_EOF") + "\n");
  EXPECT_EQ(owner.exit_code(), 0);
}

TEST_F(OwnerManifestMode, RequestsWithoutASessionAreRefusedUntilShutdown) {
  OwnerProgram owner(manifest_arguments());
  owner.send_line(cleanup_line("c1"));
  EXPECT_EQ(owner.next_line(), error_line("c1", "OWNED_HANDLE_REQUIRED"));
  owner.send(shutdown_line("down") + "\n" + cleanup_line("late") + "\n");
  EXPECT_EQ(owner.rest_of_output(),
            R"({"schema":"kestrane-owner-process/2","request_id":"down","result":{"cleanup":null,"shutdown":true}})"
            "\n");
  EXPECT_EQ(owner.exit_code(), 0);
}

// With no data root installed the session refuses the open, in either mode,
// and the process serves as after any refused open until it is shut down.
TEST_F(OwnerManifestMode, ARefusedOpenServesNoSessionUntilShutdown) {
  for (const char* mode : {"create_new", "recover_existing"}) {
    SCOPED_TRACE(mode);
    OwnerProgram owner(manifest_arguments());
    owner.send_line(command_line("o1", "open_owner", std::string(R"({"mode":")") + mode + "\"}"));
    const std::string refusal = owner.next_line();
    EXPECT_TRUE(refusal.starts_with(R"({"schema":"kestrane-owner-process/2","request_id":"o1","error":{"code":")"))
        << refusal;
    owner.send_line(command_line("o2", "open_owner", R"({"mode":"create_new"})"));
    EXPECT_EQ(owner.next_line(), error_line("o2", "ONE_HANDLE_PER_PROCESS"));
    owner.send_line(cleanup_line("c1"));
    EXPECT_EQ(owner.next_line(), error_line("c1", "OWNED_HANDLE_REQUIRED"));
    owner.send_line(shutdown_line("down"));
    EXPECT_EQ(owner.rest_of_output(),
              R"({"schema":"kestrane-owner-process/2","request_id":"down","result":{"cleanup":null,"shutdown":true}})"
              "\n");
    EXPECT_EQ(owner.exit_code(), 0);
  }
}

// A standard output whose reader has gone fails the delivery: exit code 2,
// and the program, started with SIGPIPE at its default, is not killed.
TEST_F(OwnerManifestMode, AClosedStandardOutputEndsTheRunWith2) {
  OwnerProgram owner(manifest_arguments());
  owner.close_output();
  owner.send_line(shutdown_line("down"));
  EXPECT_EQ(owner.exit_code(), 2);
}

// A reader that stops reading holds a delivery for its 6 s at most: then the
// run ends with 2 and prints nothing more, its writer left stuck behind.
TEST_F(OwnerManifestMode, AStandardOutputNobodyReadsEndsTheRunWith2) {
  constexpr std::size_t kLines = 200;
  OwnerProgram owner(manifest_arguments());
  owner.shrink_output(4096);
  std::string input;
  for (std::size_t i = 0; i < kLines; ++i) input += cleanup_line("c" + std::to_string(i)) + "\n";
  owner.send(input);
  owner.close_input();
  EXPECT_EQ(owner.exit_code(), 2);
  const std::string printed = owner.rest_of_output();
  std::size_t complete = 0;
  for (std::size_t at = printed.find('\n'); at != std::string::npos; at = printed.find('\n', at + 1)) ++complete;
  EXPECT_GT(complete, 0u);
  EXPECT_LT(complete, kLines);
  EXPECT_EQ(printed.find("startup"), std::string::npos);
  EXPECT_EQ(printed.rfind(error_line("c0", "OWNED_HANDLE_REQUIRED") + "\n", 0), 0u);
}

}  // namespace
}  // namespace kestrane::bin
