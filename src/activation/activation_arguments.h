#pragma once

#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

// The fixed command line of kestrane-activate.
namespace kestrane::activation {

inline constexpr std::string_view kVerifyOnlyOption = "--verify-only";
inline constexpr std::string_view kActivateOption = "--activate";
inline constexpr std::string_view kPackageOption = "--package";
inline constexpr std::string_view kReleaseDigestOption = "--root-approved-release-sha256";
inline constexpr std::string_view kOperatorSidOption = "--operator-sid";

struct ActivationArguments {
  bool activate = false;
  std::string package_dir;
  std::string release_sha256;
  std::string operator_sid;

  friend bool operator==(const ActivationArguments&, const ActivationArguments&) = default;
};

// The arguments after the program name: exactly seven, the mode first, then
// each option followed by its value, the option names compared byte for byte;
// otherwise "FIXED_ACTIVATION_ARGUMENTS_REQUIRED". The three values are taken
// as they stand, except that a value that is not Unicode text is refused the
// same way: nothing may be installed from a command line that cannot be shown.
util::Result<ActivationArguments> parse_activation_arguments(std::span<const std::string_view> arguments);

}  // namespace kestrane::activation
