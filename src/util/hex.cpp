#include "util/hex.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "util/crypto.h"

namespace kestrane::util {
namespace {

constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Each byte's value as a lower-case hex digit, or kNotHexDigit, a bit no
// digit's value has, so that one test after a whole run finds any non-digit.
constexpr std::uint8_t kNotHexDigit = 0x10;
constexpr std::array<std::uint8_t, 256> kHexDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotHexDigit);
  for (std::uint8_t digit = 0; digit < 16; ++digit) {
    values[static_cast<std::uint8_t>(kLowerHexDigits[digit])] = digit;
  }
  return values;
}();

std::uint8_t hex_digit_value(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

// Each byte's two lower-case hex digits, so that a byte is written with one copy.
constexpr std::array<std::array<char, 2>, 256> kLowerHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t byte = 0; byte < pairs.size(); ++byte) {
    pairs[byte] = {kLowerHexDigits[byte >> 4], kLowerHexDigits[byte & 0x0F]};
  }
  return pairs;
}();

}  // namespace

std::string encode_hex_lower(ByteView bytes) {
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) std::memcpy(&text[2 * i], kLowerHexPairs[bytes[i]].data(), 2);
  return text;
}

std::optional<Bytes> decode_hex_pairs(std::string_view text) {
  Bytes bytes(text.size() / 2);
  std::uint8_t seen = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t high = hex_digit_value(text[2 * i]);
    const std::uint8_t low = hex_digit_value(text[2 * i + 1]);
    seen |= static_cast<std::uint8_t>(high | low);
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  if ((seen & kNotHexDigit) != 0) return std::nullopt;
  return bytes;
}

bool is_lower_hex_of(std::string_view text, ByteView bytes) {
  if (text.size() != bytes.size() * 2) return false;
  // A byte's two digits are compared at once, as one 16-bit word each side.
  std::uint16_t differ = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint16_t given = 0;
    std::uint16_t expected = 0;
    std::memcpy(&given, &text[2 * i], 2);
    std::memcpy(&expected, kLowerHexPairs[bytes[i]].data(), 2);
    differ = static_cast<std::uint16_t>(differ | (given ^ expected));
  }
  return differ == 0;
}

std::optional<Bytes> decode_hex_bounded(std::string_view text, std::size_t max_bytes) {
  if (text.size() % 2 != 0) return std::nullopt;
  if (text.size() / 2 > max_bytes) return std::nullopt;
  return decode_hex_pairs(text);
}

std::string sha256_hex(ByteView bytes) { return encode_hex_lower(sha256(bytes)); }

bool is_sha256_hex(std::string_view text) { return text.size() == 64 && decode_hex_pairs(text).has_value(); }

bool is_lower_hex_id(std::string_view text) { return text.size() == 32 && decode_hex_pairs(text).has_value(); }

}  // namespace kestrane::util
