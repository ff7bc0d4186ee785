/*
 * Parses the owner's command line in one left-to-right pass. Each argument must be one of four
 * exact option names, seen at most once, and every option except the report option takes the next
 * argument as its UTF-8 value. Afterwards, one_mode_chosen decides whether the combination forms
 * exactly one mode.
 */
#include "bin/owner_arguments.h"

#include <array>
#include <cstddef>

#include "bin/codes.h"
#include "trust/installed_names.h"
#include "util/utf8.h"

namespace kestrane::bin {
namespace {

// The enumerator order matches kOptionNames, so an index into that array converts directly to an
// Option.
enum class Option : std::size_t { manifest, manifest_sha256, report_local_state, apply_disposition_hex };

constexpr std::array<std::string_view, 4> kOptionNames = {"--manifest", "--manifest-sha256",
                                                          trust::kReportLocalStateOption, "--apply-disposition-hex"};

// No abbreviation, no "=value" form, no case folding: only the names themselves.
std::optional<Option> option_named(std::string_view argument) {
  for (std::size_t i = 0; i < kOptionNames.size(); ++i) {
    if (argument == kOptionNames[i]) return static_cast<Option>(i);
  }
  return std::nullopt;
}

// Every option except report_local_state reaches here, so the default branch serves
// apply_disposition_hex.
std::optional<std::string>& value_slot(OwnerArguments& arguments, Option option) {
  switch (option) {
    case Option::manifest:
      return arguments.manifest_path;
    case Option::manifest_sha256:
      return arguments.manifest_sha256;
    default:
      return arguments.disposition_hex;
  }
}

bool one_mode_chosen(const OwnerArguments& arguments) {
  const bool manifest_mode = arguments.manifest_path || arguments.manifest_sha256;
  // For example, --manifest with --report-local-state counts two modes and fails, and --manifest
  // alone counts one mode but fails the pairing check.
  const int modes = int{manifest_mode} + int{arguments.local_state_report} + int{arguments.disposition_hex.has_value()};
  return modes == 1 && arguments.manifest_path.has_value() == arguments.manifest_sha256.has_value();
}

}  // namespace

util::Result<OwnerArguments> parse_owner_arguments(std::span<const std::string_view> arguments) {
  OwnerArguments parsed;
  std::array<bool, kOptionNames.size()> given{};
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const auto option = option_named(arguments[at]);
    if (!option) return codes::FIXED_ARGUMENTS_REQUIRED;
    bool& seen = given[static_cast<std::size_t>(*option)];
    if (seen) return codes::FIXED_ARGUMENTS_REQUIRED;
    seen = true;
    if (*option == Option::report_local_state) {
      parsed.local_state_report = true;
      continue;
    }
    // Steps onto the value, even if it is another option name. Stepping past the end passes no
    // value, which gives ARGUMENT_VALUE_REQUIRED.
    ++at;
    auto value = next_argument_utf8(at < arguments.size() ? std::optional(arguments[at]) : std::nullopt);
    if (!value) return value.error();
    value_slot(parsed, *option) = std::move(*value);
  }
  if (!one_mode_chosen(parsed)) return codes::FIXED_ARGUMENTS_REQUIRED;
  return parsed;
}

util::Result<std::string> next_argument_utf8(std::optional<std::string_view> argument) {
  if (!argument) return codes::ARGUMENT_VALUE_REQUIRED;
  if (!util::is_valid_utf8(*argument)) return codes::ARGUMENT_UTF8_REQUIRED;
  return std::string(*argument);
}

}  // namespace kestrane::bin
