#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

// The command line of the owner's three protocol modes. Values are kept as
// they stand; each mode checks the values it uses.
namespace kestrane::bin {

struct OwnerArguments {
  std::optional<std::string> manifest_path;    // "--manifest"
  std::optional<std::string> manifest_sha256;  // "--manifest-sha256"
  std::optional<std::string> disposition_hex;  // "--apply-disposition-hex"
  bool local_state_report = false;             // "--report-local-state"

  friend bool operator==(const OwnerArguments&, const OwnerArguments&) = default;
};

// The arguments after the program name, as the system gave them, taken from
// left to right; the first failure decides. Anything in option position but
// the four option names, byte for byte, and an option given a second time are
// "FIXED_ARGUMENTS_REQUIRED"; an option's value is the very next argument,
// whatever it is (next_argument_utf8). Then exactly one mode must be chosen,
// the two manifest options together or neither: "FIXED_ARGUMENTS_REQUIRED".
util::Result<OwnerArguments> parse_owner_arguments(std::span<const std::string_view> arguments);

// The value that follows an option, none when the command line ends there
// ("ARGUMENT_VALUE_REQUIRED"); "ARGUMENT_UTF8_REQUIRED" when it is not
// Unicode text.
util::Result<std::string> next_argument_utf8(std::optional<std::string_view> argument);

}  // namespace kestrane::bin
