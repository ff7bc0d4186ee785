#include "bin/owner_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_code.h"

namespace kestrane::bin {
namespace {

using Arguments = std::vector<std::string_view>;

const std::string kPin(64, 'a');

util::Result<OwnerArguments> parse(const Arguments& arguments) { return parse_owner_arguments(arguments); }

TEST(OwnerArguments, EachModeTakesItsOptionsInAnyOrder) {
  OwnerArguments manifest;
  manifest.manifest_path = "C:\\m.json";
  manifest.manifest_sha256 = kPin;
  EXPECT_EQ(*parse({"--manifest", "C:\\m.json", "--manifest-sha256", kPin}), manifest);
  EXPECT_EQ(*parse({"--manifest-sha256", kPin, "--manifest", "C:\\m.json"}), manifest);

  OwnerArguments local_state;
  local_state.local_state_report = true;
  EXPECT_EQ(*parse({"--report-local-state"}), local_state);

  // Values are kept as they stand; the mode that uses them checks them.
  OwnerArguments disposition;
  disposition.disposition_hex = "not hex at all";
  EXPECT_EQ(*parse({"--apply-disposition-hex", "not hex at all"}), disposition);
}

TEST(OwnerArguments, AValueIsTheVeryNextArgumentWhateverItIs) {
  OwnerArguments parsed;
  parsed.manifest_path = "--report-local-state";
  parsed.manifest_sha256 = "";
  EXPECT_EQ(*parse({"--manifest", "--report-local-state", "--manifest-sha256", ""}), parsed);
}

// The first failure from the left decides.
TEST(OwnerArguments, RefusesWhatIsNotExactlyOneMode) {
  const std::string not_utf8 = "\xff";
  const std::string surrogate = "\xed\xa0\x80";  // what an unpaired UTF-16 surrogate becomes
  struct Case {
    Arguments arguments;
    const char* code;
  };
  const Case cases[] = {
      {{}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--manifest", "a"}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--manifest-sha256", kPin}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--manifest", "a", "--manifest", "b", "--manifest-sha256", kPin}, "FIXED_ARGUMENTS_REQUIRED"},
      // The second appearance decides before its value is looked at.
      {{"--report-local-state", "--report-local-state"}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--manifest", "a", "--manifest"}, "FIXED_ARGUMENTS_REQUIRED"},
      // The digest stands in option position once "--manifest-sha256" was taken as the path.
      {{"--manifest", "--manifest-sha256", kPin}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--manifest-sha256"}, "ARGUMENT_VALUE_REQUIRED"},
      {{"--manifest", "a", "--manifest-sha256"}, "ARGUMENT_VALUE_REQUIRED"},
      {{"--apply-disposition-hex"}, "ARGUMENT_VALUE_REQUIRED"},
      {{"--manifest", not_utf8, "--manifest-sha256", kPin}, "ARGUMENT_UTF8_REQUIRED"},
      {{"--apply-disposition-hex", surrogate}, "ARGUMENT_UTF8_REQUIRED"},
      {{not_utf8}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--report-local-state", "--apply-disposition-hex", "ab"}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--report-local-state", "--manifest", "a", "--manifest-sha256", kPin}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--apply-disposition-hex", "ab", "--manifest", "a", "--manifest-sha256", kPin}, "FIXED_ARGUMENTS_REQUIRED"},
      // No abbreviation, no value after an equals sign, no other case, no stray word.
      {{"--report-local"}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--manifest=a", "--manifest-sha256", kPin}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--Report-Local-State"}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"--report-local-state", "extra"}, "FIXED_ARGUMENTS_REQUIRED"},
      {{"-"}, "FIXED_ARGUMENTS_REQUIRED"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto argument : c.arguments) shown += std::string(argument) + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(test_support::code_of(parse(c.arguments)), c.code);
  }
}

}  // namespace
}  // namespace kestrane::bin
