/*
 * Converts a wide argument to UTF-8, converting runs of well-formed units in one go and giving
 * each unpaired surrogate its own three-byte encoding between them.
 */
#include "platform/windows/argument_text.h"

#include <cstddef>
#include <cstdint>

#include "platform/windows/wide_text.h"

namespace kestrane::platform::windows {
namespace {

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low_surrogate(wchar_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// As UTF-8 would encode the unit were it a character: 0xED, then two
// continuation bytes carrying its low twelve bits.
void append_encoded_surrogate(std::string& text, wchar_t unit) {
  const auto value = static_cast<std::uint32_t>(unit);
  // For any surrogate the top four bits are 0xD, so this byte is 0xED; e.g. 0xD800 gives ED A0 80.
  text += static_cast<char>(0xE0 | (value >> 12));
  text += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
  text += static_cast<char>(0x80 | (value & 0x3F));
}

// `run` holds no unpaired surrogate.
void append_well_formed(std::string& text, std::wstring_view run) { text += utf8_from_wide(run).value(); }

}  // namespace

std::string argument_text(std::wstring_view argument) {
  // Fast path: a fully well-formed argument converts in one call.
  if (auto text = utf8_from_wide(argument)) return std::move(*text);
  std::string text;
  std::size_t run_start = 0;
  for (std::size_t index = 0; index < argument.size(); ++index) {
    const wchar_t unit = argument[index];
    if (is_high_surrogate(unit) && index + 1 < argument.size() && is_low_surrogate(argument[index + 1])) {
      ++index;
      continue;
    }
    if (!is_high_surrogate(unit) && !is_low_surrogate(unit)) continue;
    // Flushes the run before the lone surrogate, then restarts after it; e.g. a, 0xD800, b gives
    // "a", ED A0 80, "b".
    append_well_formed(text, argument.substr(run_start, index - run_start));
    append_encoded_surrogate(text, unit);
    run_start = index + 1;
  }
  append_well_formed(text, argument.substr(run_start));
  return text;
}

}  // namespace kestrane::platform::windows
