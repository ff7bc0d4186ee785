#include "util/hex.h"

#include "util/crypto.h"

namespace kestrane::util {
namespace {

constexpr char kLowerHexDigits[] = "0123456789abcdef";

std::optional<std::uint8_t> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

}  // namespace

std::string encode_hex_lower(ByteView bytes) {
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kLowerHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kLowerHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::optional<Bytes> decode_hex_pairs(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const auto high = hex_digit_value(text[i]);
    const auto low = hex_digit_value(text[i + 1]);
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  return bytes;
}

bool is_lower_hex_of(std::string_view text, ByteView bytes) {
  if (text.size() != bytes.size() * 2) return false;
  bool same = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    same &= text[2 * i] == kLowerHexDigits[bytes[i] >> 4];
    same &= text[2 * i + 1] == kLowerHexDigits[bytes[i] & 0x0F];
  }
  return same;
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
