/*
 * Converts text between UTF-8 and sequences of UTF-16 code units. utf16_from_utf8 checks the whole
 * input with is_valid_utf8 first, then decodes each sequence, its length taken from utf8_lead, and
 * writes one unit or a surrogate pair per code point. utf8_from_utf16 joins each high surrogate
 * with the low one after it and encodes through append_utf8, refusing any surrogate left unpaired.
 */
#include "util/utf16.h"

#include <cstddef>

#include "util/utf8.h"

namespace kestrane::util {
namespace {

constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kLowSurrogateFirst = 0xDC00;
constexpr std::uint32_t kSurrogateEnd = 0xE000;
constexpr std::uint32_t kSupplementaryFirst = 0x10000;

bool is_high_surrogate(std::uint32_t unit) { return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= kLowSurrogateFirst && unit < kSurrogateEnd; }

void append_utf16(std::u16string& out, std::uint32_t code_point) {
  if (code_point < kSupplementaryFirst) {
    out.push_back(static_cast<char16_t>(code_point));
    return;
  }
  const std::uint32_t offset = code_point - kSupplementaryFirst;
  // For U+1F600 the offset is 0xF600: the high unit is 0xD800 + 0x3D = 0xD83D, the low one 0xDC00
  // + 0x200 = 0xDE00.
  out.push_back(static_cast<char16_t>(kHighSurrogateFirst + (offset >> 10)));
  out.push_back(static_cast<char16_t>(kLowSurrogateFirst + (offset & 0x3FF)));
}

}  // namespace

std::optional<std::u16string> utf16_from_utf8(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const auto shape = utf8_lead(lead);
    // ASCII bytes have no lead shape and take one byte; the input was validated above, so every
    // other byte reached here leads a sequence.
    const int length = shape ? shape->length : 1;
    // The lead byte keeps 7, 5, 4 or 3 bits of the code point; each continuation byte 6.
    std::uint32_t code_point = length == 1 ? lead : lead & (0x7Fu >> static_cast<unsigned>(length));
    for (int k = 1; k < length; ++k) {
      // Validation has checked that the whole sequence lies inside the text, so these reads stay
      // in range.
      code_point = (code_point << 6) | (static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)]) & 0x3Fu);
    }
    append_utf16(out, code_point);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::optional<std::string> utf8_from_utf16(std::span<const std::uint16_t> units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    // A low surrogate reached here has no high one before it.
    if (is_low_surrogate(unit)) return std::nullopt;
    if (!is_high_surrogate(unit)) {
      append_utf8(out, unit);
      continue;
    }
    // A high surrogate at the end or followed by anything but a low one is unpaired.
    if (i + 1 == units.size() || !is_low_surrogate(units[i + 1])) return std::nullopt;
    const std::uint32_t low = units[++i];
    // Reverses the split: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    append_utf8(out, kSupplementaryFirst + ((unit - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst));
  }
  return out;
}

}  // namespace kestrane::util
