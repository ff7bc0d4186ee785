/*
 * Checks the activation helper's fixed seven-argument command line and copies its three option
 * values into ActivationArguments. Any departure, including a value that is not valid UTF-8, gives
 * the one code FIXED_ACTIVATION_ARGUMENTS_REQUIRED.
 */
#include "activation/activation_arguments.h"

#include <cstddef>

#include "activation/codes.h"
#include "util/utf8.h"

namespace kestrane::activation {
namespace {

constexpr std::size_t kArgumentCount = 7;

// Only the value positions 2, 4 and 6 are checked here; the option names are compared exactly by
// the caller.
bool valid_values(std::span<const std::string_view> arguments) {
  return util::is_valid_utf8(arguments[2]) && util::is_valid_utf8(arguments[4]) && util::is_valid_utf8(arguments[6]);
}

}  // namespace

util::Result<ActivationArguments> parse_activation_arguments(std::span<const std::string_view> arguments) {
  // The count is checked first so that the fixed indexes used below stay in range.
  if (arguments.size() != kArgumentCount) return codes::FIXED_ACTIVATION_ARGUMENTS_REQUIRED;
  const std::string_view mode = arguments[0];
  if (mode != kVerifyOnlyOption && mode != kActivateOption) return codes::FIXED_ACTIVATION_ARGUMENTS_REQUIRED;
  if (arguments[1] != kPackageOption || arguments[3] != kReleaseDigestOption || arguments[5] != kOperatorSidOption) {
    return codes::FIXED_ACTIVATION_ARGUMENTS_REQUIRED;
  }
  if (!valid_values(arguments)) return codes::FIXED_ACTIVATION_ARGUMENTS_REQUIRED;
  return ActivationArguments{mode == kActivateOption, std::string(arguments[2]), std::string(arguments[4]),
                             std::string(arguments[6])};
}

}  // namespace kestrane::activation
