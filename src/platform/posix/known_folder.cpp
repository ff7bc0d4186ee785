/*
 * Gives the Windows path of two fixed known folders as UTF-16 units with a closing zero, cut to
 * the caller's limit. Test builds can replace a path through an environment variable, which
 * set_known_folder_units writes as hex and known_folder_units reads again on each call.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/backend.h"
#include "util/hex.h"

namespace kestrane::platform::backend {
namespace {

// The fixed folders of the emulated machine, as the shell of a standard
// installation reports them.
std::u16string_view fixed_text(KnownFolder folder) {
  // Any folder value other than program_data gives Program Files.
  return folder == KnownFolder::program_data ? u"C:\\ProgramData" : u"C:\\Program Files";
}

#ifdef KESTRANE_TEST_HOOKS
const char* hook_variable(KnownFolder folder) {
  return folder == KnownFolder::program_data ? "KESTRANE_TEST_PROGRAM_DATA_UNITS" : "KESTRANE_TEST_PROGRAM_FILES_UNITS";
}

// Four lower-case hex digits per unit, high digit first.
std::optional<std::vector<std::uint16_t>> hooked_units(KnownFolder folder) {
  const char* text = std::getenv(hook_variable(folder));
  if (text == nullptr) return std::nullopt;
  const auto bytes = util::decode_hex_bounded(text, SIZE_MAX);
  // Bad hex, or an odd byte count that cannot form whole units, aborts the process.
  if (!bytes || bytes->size() % 2 != 0) std::abort();
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i < bytes->size(); i += 2) {
    // Two bytes make one unit, high byte first: the digits 0043 give bytes 0x00 and 0x43, and so
    // unit 0x0043.
    units.push_back(static_cast<std::uint16_t>(((*bytes)[i] << 8) | (*bytes)[i + 1]));
  }
  return units;
}
#endif

}  // namespace

util::Result<std::vector<std::uint16_t>> known_folder_units(KnownFolder folder, std::size_t max_units) {
  const auto text = fixed_text(folder);
  std::vector<std::uint16_t> units(text.begin(), text.end());
  units.push_back(0);
#ifdef KESTRANE_TEST_HOOKS
  // Hooked units replace everything, the closing zero included, so a hook without a zero yields a
  // path without one.
  if (auto hooked = hooked_units(folder)) units = std::move(*hooked);
#endif
  // Cutting can drop the zero: the ProgramData path is 14 characters plus the zero, and max_units
  // 10 keeps ten units with no zero.
  if (units.size() > max_units) units.resize(max_units);
  return units;
}

}  // namespace kestrane::platform::backend

#ifdef KESTRANE_TEST_HOOKS
namespace kestrane::platform::test_hooks {

void set_known_folder_units(KnownFolder folder, const std::optional<std::vector<std::uint16_t>>& units) {
  const char* variable = backend::hook_variable(folder);
  if (!units) {
    if (::unsetenv(variable) != 0) std::abort();
    return;
  }
  std::string text;
  for (const std::uint16_t unit : *units) {
    char digits[5];
    // "%04x" always writes four digits for a 16-bit unit, which with the terminator fills the five
    // bytes.
    std::snprintf(digits, sizeof digits, "%04x", unit);
    text += digits;
  }
  if (::setenv(variable, text.c_str(), 1) != 0) std::abort();
}

}  // namespace kestrane::platform::test_hooks
#endif
