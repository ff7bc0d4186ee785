/*
 * Tests the activation preconditions: require_elevated_administrator, check_operator_sid and
 * resolve_fixed_folders. Fault hooks fail the nth call of a kind of platform call with a chosen
 * Windows error, and the account and known-folder hooks replace what the system would report.
 * Together they reach each failure path, and each is checked by its code. TearDown clears these
 * hooks, so a later test sees the system's own answers.
 */
#include "activation/preconditions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "activation/codes.h"
#include "platform/account.h"
#include "platform/fault_injection.h"
#include "platform/known_folder.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"

namespace kestrane::activation {
namespace {

namespace faults = platform::faults;
namespace hooks = platform::test_hooks;
using platform::FaultKind;

// An empty string for success lets success and every refusal sit in one row table.
std::string code_of(const util::Result<void>& result) {
  return result ? std::string() : std::string(result.error().code.text());
}

class Preconditions : public test_support::PrivateDrivesTest {
 protected:
  void TearDown() override {
    hooks::clear_account_answer();
    hooks::set_known_folder_units(platform::KnownFolder::program_data, std::nullopt);
    hooks::set_known_folder_units(platform::KnownFolder::program_files, std::nullopt);
    PrivateDrivesTest::TearDown();
  }
};

TEST_F(Preconditions, ElevationAndEachOfItsFailures) {
  // Only root passes the check here, and the success expectation below needs it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: an ordinary account is refused, as the program tests show";
  EXPECT_EQ(code_of(require_elevated_administrator()), "");
  struct Row {
    FaultKind kind;
    std::uint64_t nth;
    std::string_view code;
  };
  // The token calls in their order: membership, opening the token, its elevation.
  const Row rows[] = {{FaultKind::sid_convert, 1, "ADMIN_SID"},
                      {FaultKind::token, 1, "ELEVATED_ADMIN_REQUIRED"},
                      {FaultKind::token, 2, "ADMIN_TOKEN_QUERY"},
                      {FaultKind::token, 3, "ELEVATED_ADMIN_REQUIRED"}};
  for (const Row& row : rows) {
    faults::reset();
    // Reset before each row, so only that row's call fails and the call counts start at zero.
    faults::fail_call(row.kind, row.nth, platform::win_error::access_denied);
    EXPECT_EQ(code_of(require_elevated_administrator()), row.code) << row.code << " " << row.nth;
  }
  faults::reset();
}

TEST_F(Preconditions, OperatorSidsAndTheKindsThatResolve) {
  constexpr const char* hooked = "S-1-5-21-44-55-66-1001";
  struct Row {
    const char* sid;
    std::optional<hooks::AccountAnswer> answer;
    std::string_view code;
  };
  using Sizes = platform::AccountNameSizes;
  namespace kind = platform::sid_name_use;
  // Without an answer, the lookup uses the user database, where 65534 (nobody) resolves and
  // 3999999999 does not. The text-only rows are refused before any lookup, including a lower-case
  // "s". With an answer, user, group and alias resolve, while domain, well-known group and kind 9
  // do not. The first size must be 1 to 256 and the second 0 to 256, and a true last field refuses
  // whatever the sizes.
  const std::vector<Row> rows = {
      {"S-1-5-21-1-2-3-65534", std::nullopt, ""},  // nobody, from the user database
      {"S-1-5-21-1-2-3-3999999999", std::nullopt, "OPERATOR_IDENTITY_NOT_RESOLVED"},
      {"S-1-5-32-544", std::nullopt, "SPECIFIC_OPERATOR_SID_REQUIRED"},
      {"S-1-5-32-545", std::nullopt, "SPECIFIC_OPERATOR_SID_REQUIRED"},
      {"S-1-5-18", std::nullopt, "SPECIFIC_OPERATOR_SID_REQUIRED"},
      {"S-1-5-21-1-2-3-999", std::nullopt, "SPECIFIC_OPERATOR_SID_REQUIRED"},
      {"s-1-5-21-1-2-3-65534", std::nullopt, "SPECIFIC_OPERATOR_SID_REQUIRED"},
      {hooked, hooks::AccountAnswer{Sizes{kind::group, 10, 8}, false}, ""},
      {hooked, hooks::AccountAnswer{Sizes{kind::alias, 10, 8}, false}, ""},
      {hooked, hooks::AccountAnswer{Sizes{kind::domain, 10, 8}, false}, "OPERATOR_IDENTITY_NOT_RESOLVED"},
      {hooked, hooks::AccountAnswer{Sizes{kind::well_known_group, 10, 8}, false}, "OPERATOR_IDENTITY_NOT_RESOLVED"},
      {hooked, hooks::AccountAnswer{Sizes{9, 10, 8}, false}, "OPERATOR_IDENTITY_NOT_RESOLVED"},
      {hooked, hooks::AccountAnswer{Sizes{kind::user, 256, 256}, false}, ""},
      {hooked, hooks::AccountAnswer{Sizes{kind::user, 1, 0}, false}, ""},
      {hooked, hooks::AccountAnswer{Sizes{kind::user, 0, 8}, false}, "OPERATOR_IDENTITY_NOT_RESOLVED"},
      {hooked, hooks::AccountAnswer{Sizes{kind::user, 257, 8}, false}, "OPERATOR_IDENTITY_NOT_RESOLVED"},
      {hooked, hooks::AccountAnswer{Sizes{kind::user, 10, 257}, false}, "OPERATOR_IDENTITY_NOT_RESOLVED"},
      {hooked, hooks::AccountAnswer{Sizes{kind::user, 10, 8}, true}, "OPERATOR_IDENTITY_NOT_RESOLVED"},
  };
  for (const Row& row : rows) {
    if (row.answer) {
      hooks::set_account_answer(row.sid, *row.answer);
    } else {
      hooks::clear_account_answer();
    }
    faults::reset();
    EXPECT_EQ(code_of(check_operator_sid(row.sid)), row.code) << row.sid;
    if (row.code == codes::SPECIFIC_OPERATOR_SID_REQUIRED) {
      // Refused by its text alone: the system was never asked.
      EXPECT_EQ(faults::calls(FaultKind::sid_convert) + faults::calls(FaultKind::account_lookup), 0u) << row.sid;
    }
  }
  hooks::clear_account_answer();
  faults::reset();
  // A SID whose text cannot be converted is a parse error, not an unresolved identity.
  faults::fail_call(FaultKind::sid_convert, 1, platform::win_error::invalid_sid);
  EXPECT_EQ(code_of(check_operator_sid("S-1-5-21-1-2-3-65534")), "OPERATOR_SID_PARSE");
  // Failing either the first or the second lookup call gives the same code.
  for (std::uint64_t nth = 1; nth <= 2; ++nth) {
    faults::reset();
    faults::fail_call(FaultKind::account_lookup, nth, platform::win_error::none_mapped);
    EXPECT_EQ(code_of(check_operator_sid("S-1-5-21-1-2-3-65534")), "OPERATOR_IDENTITY_NOT_RESOLVED") << nth;
  }
  faults::reset();
}

// Each spelling converts to nobody's SID, whose canonical text is another:
// refused once converted, before any account is looked up.
TEST_F(Preconditions, AnOperatorSidInAnotherSpellingThanItsCanonicalOne) {
  for (const char* sid : {"S-1-5-21-1-2-3-065534", "S-1-5-21-1-2-3-0065534", "S-1-5-21-01-2-3-65534",
                          "S-1-5-21-1-02-3-65534", "S-1-5-21-1-2-03-65534", "S-1-5-21-001-002-003-065534"}) {
    faults::reset();
    EXPECT_EQ(code_of(check_operator_sid(sid)), "SPECIFIC_OPERATOR_SID_REQUIRED") << sid;
    // Exactly one conversion was made, and its canonical text did not match the input.
    EXPECT_EQ(faults::calls(FaultKind::sid_convert), 1u) << sid;
    EXPECT_EQ(faults::calls(FaultKind::account_lookup), 0u) << sid;
  }
  // A zero sub-authority is written as one zero, never as none or as two.
  faults::reset();
  EXPECT_EQ(code_of(check_operator_sid("S-1-5-21-00-2-3-65534")), "SPECIFIC_OPERATOR_SID_REQUIRED");
  // A single zero is canonical, so this SID goes on to the lookup, which does not resolve it.
  EXPECT_EQ(code_of(check_operator_sid("S-1-5-21-0-2-3-65534")), "OPERATOR_IDENTITY_NOT_RESOLVED");
  faults::reset();
}

// Turns UTF-16 text into the units the known-folder hook reports, ending in a zero unless
// terminated is false.
std::vector<std::uint16_t> units(std::u16string_view text, bool terminated = true) {
  std::vector<std::uint16_t> out(text.begin(), text.end());
  if (terminated) out.push_back(0);
  return out;
}

TEST_F(Preconditions, FixedFoldersAsTheShellMayReportThem) {
  struct Row {
    const char* what;
    platform::KnownFolder folder;
    std::vector<std::uint16_t> reported;
    std::string_view code;
  };
  using platform::KnownFolder;
  // Case and anything after the first terminator are ignored. Another drive, a trailing separator
  // or another folder is a mismatch. Units with no terminator exceed the bound, and a lone low
  // surrogate (0xDC00) fails UTF-16 conversion.
  const std::vector<Row> rows = {
      {"lower case", KnownFolder::program_data, units(u"c:\\programdata"), ""},
      {"mixed case", KnownFolder::program_files, units(u"C:\\PROGRAM files"), ""},
      {"text after the terminator", KnownFolder::program_data, units(u"C:\\ProgramData\0junk"), ""},
      {"another drive", KnownFolder::program_data, units(u"D:\\ProgramData"), "KNOWN_FOLDER_FIXED_PATH_MISMATCH"},
      {"a trailing separator", KnownFolder::program_files, units(u"C:\\Program Files\\"),
       "KNOWN_FOLDER_FIXED_PATH_MISMATCH"},
      {"another folder", KnownFolder::program_files, units(u"C:\\Program Files (x86)"),
       "KNOWN_FOLDER_FIXED_PATH_MISMATCH"},
      {"no terminator", KnownFolder::program_data, units(u"C:\\ProgramData", false), "KNOWN_FOLDER_BOUND"},
      {"an unpaired surrogate", KnownFolder::program_files, {'C', ':', '\\', 0xDC00, 0}, "KNOWN_FOLDER_UTF16"},
  };
  // With no hook set, both folders lie on C:, and the result is that drive's device path.
  EXPECT_EQ(resolve_fixed_folders().value(), "\\\\.\\C:");
  for (const Row& row : rows) {
    // Replaces only this row's folder and restores it afterwards, so the other folder reports its
    // usual path.
    hooks::set_known_folder_units(row.folder, row.reported);
    const auto resolved = resolve_fixed_folders();
    EXPECT_EQ(resolved ? std::string() : std::string(resolved.error().code.text()), row.code) << row.what;
    hooks::set_known_folder_units(row.folder, std::nullopt);
  }
  // Failing either of the two known-folder queries, one for each folder, gives KNOWN_FOLDER_QUERY.
  for (std::uint64_t nth = 1; nth <= 2; ++nth) {
    faults::reset();
    faults::fail_call(FaultKind::known_folder, nth, platform::win_error::file_not_found);
    const auto resolved = resolve_fixed_folders();
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().code, codes::KNOWN_FOLDER_QUERY);
  }
  faults::reset();
  // A fixed folder that is a link fails the path guard.
  test_support::make_folder("C:\\Data");
  // Makes C:\ProgramData a link to C:\Data.
  hooks::create_symbolic_link("C:\\ProgramData", "C:\\Data");
  const auto linked = resolve_fixed_folders();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, "REPARSE_PATH_REFUSED");
}

}  // namespace
}  // namespace kestrane::activation
