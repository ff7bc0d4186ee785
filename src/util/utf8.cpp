/*
 * Validates and encodes UTF-8. utf8_lead is the one table of lead bytes: read_utf8_rest uses it to
 * take a sequence from a ByteCursor, and is_valid_utf8 to scan a whole string, so both refuse the
 * same byte forms. append_utf8 goes the other way, writing a code point's bytes.
 */
#include "util/utf8.h"

#include <cstddef>

namespace kestrane::util {

std::optional<Utf8Lead> utf8_lead(std::uint8_t byte) {
  // 0xC0 and 0xC1 are left out, as they only start overlong two-byte forms.
  if (byte >= 0xC2 && byte <= 0xDF) return Utf8Lead{2, 0x80, 0xBF};
  // A second byte from 0xA0 refuses overlong three-byte forms of code points below U+0800.
  if (byte == 0xE0) return Utf8Lead{3, 0xA0, 0xBF};
  // A second byte at most 0x9F keeps out U+D800 to U+DFFF, the surrogates.
  if (byte == 0xED) return Utf8Lead{3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return Utf8Lead{3, 0x80, 0xBF};
  // A second byte from 0x90 refuses overlong forms below U+10000; 0xF4 below caps at U+10FFFF.
  if (byte == 0xF0) return Utf8Lead{4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return Utf8Lead{4, 0x80, 0xBF};
  if (byte == 0xF4) return Utf8Lead{4, 0x80, 0x8F};
  return std::nullopt;
}

bool read_utf8_rest(ByteCursor& cursor, std::uint8_t lead_byte, std::string& text) {
  const auto lead = utf8_lead(lead_byte);
  if (!lead) return false;
  const auto rest = cursor.read_bytes(static_cast<std::size_t>(lead->length - 1));
  if (!rest) return false;
  if ((*rest)[0] < lead->second_min || (*rest)[0] > lead->second_max) return false;
  for (const std::uint8_t continuation : rest->subspan(1)) {
    if (continuation < 0x80 || continuation > 0xBF) return false;
  }
  // Bytes are appended only once every check has passed, so a false return leaves text as it was.
  text += static_cast<char>(lead_byte);
  text.append(reinterpret_cast<const char*>(rest->data()), rest->size());
  return true;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    const auto lead = utf8_lead(byte);
    // Comparing the length with the bytes left keeps every read below in range: a lone 0xE2 at the
    // end is refused.
    if (!lead || static_cast<std::size_t>(lead->length) > text.size() - i) return false;
    const auto second = static_cast<std::uint8_t>(text[i + 1]);
    if (second < lead->second_min || second > lead->second_max) return false;
    // Starts at the third byte, as the second has its own range checked above.
    for (int k = 2; k < lead->length; ++k) {
      const auto continuation = static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)]);
      if (continuation < 0x80 || continuation > 0xBF) return false;
    }
    i += static_cast<std::size_t>(lead->length);
  }
  return true;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  const auto byte = [&](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    // For U+00E9: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

}  // namespace kestrane::util
