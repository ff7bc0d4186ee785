#pragma once

#include <string>
#include <string_view>

#include "util/utf8.h"

// A name as a folder listing gives it. Windows names are UTF-16 units that
// need not pair up; a name that is no Unicode text must still reach the
// caller as a name it can see is no text, never be dropped or fail the whole
// listing. So every unit sequence becomes bytes: a well-formed name its UTF-8,
// an unpaired surrogate the three bytes UTF-8 would give it if it allowed it,
// which no UTF-8 check accepts.
namespace kestrane::platform::windows {

inline std::string listed_name(std::wstring_view units) {
  const auto is_high = [](char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto is_low = [](char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  std::string name;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<char16_t>(units[i]));
    const auto next = i + 1 < units.size() ? static_cast<char32_t>(static_cast<char16_t>(units[i + 1])) : 0;
    if (is_high(unit) && is_low(next)) {
      util::append_utf8(name, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
      ++i;
    } else {
      util::append_utf8(name, unit);
    }
  }
  return name;
}

}  // namespace kestrane::platform::windows
