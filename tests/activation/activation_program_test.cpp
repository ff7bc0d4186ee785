// kestrane-activate as an administrator runs it: the built program, started by
// spawn on the test's private drives, as root or, through setpriv, as the
// ordinary account `nobody`.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/account.h"
#include "platform/known_folder.h"
#include "platform/test_hooks.h"
#include "support/machines/private_drives.h"
#include "support/tools/spawned_program.h"

namespace kestrane::activation {
namespace {

namespace hooks = platform::test_hooks;
using ArgumentLine = std::vector<std::string>;

constexpr const char* kNobodySidText = "S-1-5-21-1-2-3-65534";

const ArgumentLine kValidArguments = {
    "--verify-only",      "--package",      "C:\\pkg",     "--root-approved-release-sha256",
    std::string(64, 'a'), "--operator-sid", kNobodySidText};

std::string refusal(std::string_view code) {
  return R"({"PLC_requests":0,"automatic_rollback":false,"error":")" + std::string(code) +
         R"(","schema":"native-build08-activation-result/1","status":"REFUSED_OR_INTERRUPTED_PRESERVE"})"
         "\n";
}

// How the program is started: as this process's account, as `nobody`, or as
// `nobody` with the administrators group among its groups (a filtered token).
enum class Account { root, nobody, nobody_in_group_0 };

test_support::ProgramRun run(const ArgumentLine& arguments, Account account = Account::root) {
  ArgumentLine command;
  if (account != Account::root) {
    command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
               account == Account::nobody ? "--clear-groups" : "--groups=0"};
  }
  command.push_back(KESTRANE_ACTIVATE_PROGRAM);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return test_support::run_program(command, test_support::environment_with({}));
}

// Every refusal is one line, the refusal document, and exit code 2.
void expect_refused(const test_support::ProgramRun& ran, std::string_view code, const std::string& what) {
  EXPECT_EQ(ran.output, refusal(code)) << what;
  EXPECT_EQ(ran.exit_code, 2) << what;
}

// Where a run goes once every precondition holds: to the package, whose
// folder on the line does not exist.
constexpr std::string_view kPastThePreconditions = "PATH_METADATA_FAILED";

class ActivationProgram : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the program is started as root and as nobody";
    PrivateDrivesTest::SetUp();
  }
  void TearDown() override {
    hooks::clear_account_answer();
    hooks::set_known_folder_units(platform::KnownFolder::program_data, std::nullopt);
    hooks::set_known_folder_units(platform::KnownFolder::program_files, std::nullopt);
    PrivateDrivesTest::TearDown();
  }
};

TEST_F(ActivationProgram, AnyOtherCommandLineIsRefusedBeforeAnythingElseEvenUnelevated) {
  const auto with = [](std::size_t at, std::string text) {
    ArgumentLine line = kValidArguments;
    line[at] = std::move(text);
    return line;
  };
  ArgumentLine eight = kValidArguments;
  eight.push_back("--activate");
  ArgumentLine six = kValidArguments;
  six.pop_back();
  const ArgumentLine reordered = {kValidArguments[1], kValidArguments[2], kValidArguments[0], kValidArguments[3],
                                  kValidArguments[4], kValidArguments[5], kValidArguments[6]};
  const std::vector<std::pair<std::string, ArgumentLine>> lines = {
      {"none", {}},
      {"six", six},
      {"eight", eight},
      {"reordered", reordered},
      {"another letter case", with(0, "--ACTIVATE")},
      {"a trailing blank", with(0, "--verify-only ")},
  };
  for (const auto& [what, line] : lines) {
    expect_refused(run(line), "FIXED_ACTIVATION_ARGUMENTS_REQUIRED", what);
    expect_refused(run(line, Account::nobody), "FIXED_ACTIVATION_ARGUMENTS_REQUIRED", what + " as nobody");
  }
}

TEST_F(ActivationProgram, OnlyAnElevatedAdministratorGetsPastElevation) {
  expect_refused(run(kValidArguments), kPastThePreconditions, "root");
  expect_refused(run(kValidArguments, Account::nobody), "ELEVATED_ADMIN_REQUIRED", "nobody");
  expect_refused(run(kValidArguments, Account::nobody_in_group_0), "ELEVATED_ADMIN_REQUIRED", "a filtered token");
  ArgumentLine activate = kValidArguments;
  activate[0] = "--activate";
  expect_refused(run(activate, Account::nobody), "ELEVATED_ADMIN_REQUIRED", "nobody activating");
}

TEST_F(ActivationProgram, TheOperatorSidMustNameAnAccount) {
  const auto with_sid = [](std::string sid) {
    ArgumentLine line = kValidArguments;
    line[6] = std::move(sid);
    return line;
  };
  expect_refused(run(with_sid(kNobodySidText)), kPastThePreconditions, "nobody's SID");
  expect_refused(run(with_sid("S-1-5-32-545")), "SPECIFIC_OPERATOR_SID_REQUIRED", "a built-in group");
  expect_refused(run(with_sid("S-1-5-21-1-2-3-3999999999")), "OPERATOR_IDENTITY_NOT_RESOLVED", "an unknown account");
  // The operator is tested before the folders.
  hooks::set_known_folder_units(platform::KnownFolder::program_data, std::vector<std::uint16_t>{'D', ':', 0});
  expect_refused(run(with_sid("S-1-5-21-1-2-3-3999999999")), "OPERATOR_IDENTITY_NOT_RESOLVED", "before folders");
  hooks::set_known_folder_units(platform::KnownFolder::program_data, std::nullopt);
  // A group the system resolves is an operator too.
  hooks::set_account_answer("S-1-5-21-7-8-9-2000", {{platform::sid_name_use::group, 12, 6}, false});
  expect_refused(run(with_sid("S-1-5-21-7-8-9-2000")), kPastThePreconditions, "a group");
}

TEST_F(ActivationProgram, TheFixedFoldersAsTheShellReportsThem) {
  using platform::KnownFolder;
  const auto units = [](std::u16string_view text, bool terminated) {
    std::vector<std::uint16_t> out(text.begin(), text.end());
    if (terminated) out.push_back(0);
    return out;
  };
  struct Row {
    const char* what;
    KnownFolder folder;
    std::vector<std::uint16_t> reported;
    std::string_view code;
  };
  const std::vector<Row> rows = {
      {"lower case", KnownFolder::program_data, units(u"c:\\programdata", true), kPastThePreconditions},
      {"another drive", KnownFolder::program_data, units(u"E:\\ProgramData", true), "KNOWN_FOLDER_FIXED_PATH_MISMATCH"},
      {"a trailing separator", KnownFolder::program_files, units(u"C:\\Program Files\\", true),
       "KNOWN_FOLDER_FIXED_PATH_MISMATCH"},
      {"no terminator", KnownFolder::program_files, units(u"C:\\Program Files", false), "KNOWN_FOLDER_BOUND"},
      {"an unpaired surrogate", KnownFolder::program_data, {'C', ':', 0xD800, 0}, "KNOWN_FOLDER_UTF16"},
  };
  for (const Row& row : rows) {
    hooks::set_known_folder_units(row.folder, row.reported);
    expect_refused(run(kValidArguments), row.code, row.what);
    hooks::set_known_folder_units(row.folder, std::nullopt);
  }
}

}  // namespace
}  // namespace kestrane::activation
