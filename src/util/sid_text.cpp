/*
 * Converts a binary SID to its text and classifies SID text. sid_to_text uses a ByteCursor to read
 * a revision byte, a sub-authority count, a six-byte big-endian authority and then that many
 * little-endian 32-bit sub-authorities. It fails on any short read.
 */
#include "util/sid_text.h"

#include <charconv>
#include <cstdint>

#include "util/byte_cursor.h"
#include "util/text_forms.h"

namespace kestrane::util {
namespace {

constexpr std::uint8_t kSidRevision = 1;
constexpr std::uint8_t kMaxSubAuthorities = 15;
constexpr std::uint64_t kAuthorityHexFrom = std::uint64_t{1} << 32;
constexpr std::uint64_t kFirstAccountRid = 1000;

std::string number_text(std::uint64_t value, int base) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, base).ptr;
  return std::string(buffer, end);
}

// Large authorities are written as exactly 12 lower-case hex digits.
std::string authority_text(std::uint64_t authority) {
  if (authority < kAuthorityHexFrom) return number_text(authority, 10);
  const std::string hex = number_text(authority, 16);
  // Six bytes give at most 12 hex digits, so the padding count never goes negative. For example,
  // 2^32 is written "0x000100000000".
  return "0x" + std::string(12 - hex.size(), '0') + hex;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> sid_to_text(ByteView sid) {
  ByteCursor cursor(sid);
  const auto revision = cursor.read_u8();
  const auto count = cursor.read_u8();
  const auto authority_bytes = cursor.read_bytes(6);
  if (!revision || !count || !authority_bytes) return std::nullopt;
  if (*revision != kSidRevision || *count > kMaxSubAuthorities) return std::nullopt;

  std::uint64_t authority = 0;
  // The bytes are big-endian: 00 00 00 00 00 05 give 5, written as "S-1-5".
  for (const std::uint8_t byte : *authority_bytes) authority = (authority << 8) | byte;

  std::string text = "S-1-" + authority_text(authority);
  for (std::uint8_t i = 0; i < *count; ++i) {
    const auto sub_authority = cursor.read_u32_le();
    if (!sub_authority) return std::nullopt;
    text += '-';
    text += number_text(*sub_authority, 10);
  }
  return text;
}

bool is_account_sid(std::string_view sid) {
  const auto parts = split_at(sid, '-');
  // The text must have exactly eight dash-separated parts: "S-1-5-21-1-2-3-1001" passes, while a
  // ninth part or a missing one fails.
  if (parts.size() != 8) return false;
  if (parts[0] != "S" || parts[1] != "1" || parts[2] != "5" || parts[3] != "21") return false;
  for (std::size_t i = 4; i < 7; ++i) {
    if (!all_digits(parts[i])) return false;
  }
  // The relative identifier is read by parse_decimal with a ceiling of UINT32_MAX and must be at
  // least 1000, so 500 is refused.
  const auto rid = parse_decimal(parts[7], UINT32_MAX);
  return rid && *rid >= kFirstAccountRid;
}

}  // namespace kestrane::util
