#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrane::util {

// The number of bytes of a UTF-8 sequence with this lead byte and the range its
// second byte must fall in, which rules out overlong forms, surrogates and code
// points beyond U+10FFFF; none for a byte that cannot lead a sequence.
struct Utf8Lead {
  int length;
  std::uint8_t second_min;
  std::uint8_t second_max;
};

std::optional<Utf8Lead> utf8_lead(std::uint8_t byte);

// Well-formed UTF-8 throughout: no stray continuation byte, overlong form,
// encoded surrogate (what an unpaired UTF-16 surrogate becomes) or code point
// beyond U+10FFFF. ASCII bytes, NUL included, are themselves.
bool is_valid_utf8(std::string_view text);

}  // namespace kestrane::util
