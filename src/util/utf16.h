#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Text between UTF-8, this program's form, and the UTF-16 units that Windows
// calls take and give.
namespace kestrane::util {

// None when `text` is not well-formed UTF-8 (see is_valid_utf8).
std::optional<std::u16string> utf16_from_utf8(std::string_view text);

// None when `units` hold an unpaired surrogate. A zero unit is a character
// like any other here; callers cut at a terminator first.
std::optional<std::string> utf8_from_utf16(std::span<const std::uint16_t> units);

}  // namespace kestrane::util
