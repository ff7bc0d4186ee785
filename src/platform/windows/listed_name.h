#pragma once

#include <string>
#include <string_view>

// A name as a folder listing gives it. Windows names are UTF-16 units that
// need not pair up; a name that is no Unicode text must still reach the
// caller as a name it can see is no text, never be dropped or fail the whole
// listing. So every unit sequence becomes bytes: a well-formed name its UTF-8,
// an unpaired surrogate the three bytes UTF-8 would give it if it allowed it,
// which no UTF-8 check accepts.
namespace kestrane::platform::windows {

inline void append_code_point(std::string& out, char32_t point) {
  const auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (point < 0x80) {
    byte(point);
  } else if (point < 0x800) {
    byte(0xC0 | (point >> 6));
    byte(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    byte(0xE0 | (point >> 12));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  } else {
    byte(0xF0 | (point >> 18));
    byte(0x80 | ((point >> 12) & 0x3F));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  }
}

inline std::string listed_name(std::wstring_view units) {
  const auto is_high = [](char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto is_low = [](char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  std::string name;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<char16_t>(units[i]));
    const auto next = i + 1 < units.size() ? static_cast<char32_t>(static_cast<char16_t>(units[i + 1])) : 0;
    if (is_high(unit) && is_low(next)) {
      append_code_point(name, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
      ++i;
    } else {
      append_code_point(name, unit);
    }
  }
  return name;
}

}  // namespace kestrane::platform::windows
