#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/byte_cursor.h"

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

// For a byte at or above 0x80 just read from `cursor`: reads the rest of its
// sequence and appends the whole sequence to `text`; false, with nothing
// appended, when the byte cannot lead one or what follows is not its rest.
bool read_utf8_rest(ByteCursor& cursor, std::uint8_t lead_byte, std::string& text);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, std::uint32_t code_point);

// Well-formed UTF-8 throughout: no stray continuation byte, overlong form,
// encoded surrogate (what an unpaired UTF-16 surrogate becomes) or code point
// beyond U+10FFFF. ASCII bytes, NUL included, are themselves.
bool is_valid_utf8(std::string_view text);

}  // namespace kestrane::util
