/*
 * Tests that parse_activation_arguments accepts only the fixed seven-word line. That line is a
 * mode flag, then --package, --root-approved-release-sha256 and --operator-sid in that order, each
 * followed by its value. Every other line is refused with FIXED_ACTIVATION_ARGUMENTS_REQUIRED.
 */
#include "activation/activation_arguments.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "activation/codes.h"

namespace kestrane::activation {
namespace {

using Line = std::vector<std::string_view>;

const Line kValid = {"--verify-only",  "--package",          "C:\\pkg", "--root-approved-release-sha256", "abc",
                     "--operator-sid", "S-1-5-21-1-2-3-1000"};

TEST(ActivationArguments, TakesTheThreeValuesAsTheyStand) {
  const auto verify = parse_activation_arguments(kValid);
  ASSERT_TRUE(verify);
  // The first member is false for --verify-only and true for --activate.
  EXPECT_EQ(*verify, (ActivationArguments{false, "C:\\pkg", "abc", "S-1-5-21-1-2-3-1000"}));
  Line activate = kValid;
  activate[0] = "--activate";
  // Values are tested later, by the steps that use them: even option names pass here.
  activate[2] = "--package";
  // An empty value is accepted as well.
  activate[4] = "";
  const auto parsed = parse_activation_arguments(activate);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (ActivationArguments{true, "--package", "", "S-1-5-21-1-2-3-1000"}));
}

TEST(ActivationArguments, RefusesAnyOtherLine) {
  const auto with = [](std::size_t at, std::string_view text) {
    Line line = kValid;
    line[at] = text;
    return line;
  };
  Line eight = kValid;
  eight.push_back("--activate");
  Line six = kValid;
  six.pop_back();
  // The same seven words with the mode flag moved to third place, so only the order is wrong.
  Line reordered = {kValid[1], kValid[2], kValid[0], kValid[3], kValid[4], kValid[5], kValid[6]};
  // Each entry differs from kValid in count, order, case, a trailing space or '=', a shortened
  // flag, or a value that is not Unicode text.
  const std::vector<Line> refused = {
      {},
      six,
      eight,
      reordered,
      with(0, "--Verify-Only"),
      with(0, "--activate "),
      with(0, "--verify"),
      with(1, "--PACKAGE"),
      with(3, "--root-approved-release-sha256="),
      with(5, "--operator-sid "),
      with(6, "S-1-5-21-1-2-3-\xFF"),  // not Unicode text
  };
  for (const Line& line : refused) {
    const auto parsed = parse_activation_arguments(line);
    // The size is streamed so that a failure shows which entry was accepted.
    ASSERT_FALSE(parsed) << line.size();
    EXPECT_EQ(parsed.error().code, codes::FIXED_ACTIVATION_ARGUMENTS_REQUIRED);
  }
}

}  // namespace
}  // namespace kestrane::activation
