#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::util {

// '0' to '9', for the parsers that read text as bytes.
constexpr bool is_ascii_digit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// 'A' to 'Z' made lower case; every other byte, UTF-8 included, as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowered(std::string_view text);
// The same bytes but for the case of ASCII letters.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// One or more ASCII digits, leading zeros allowed, whose value is at most `max`;
// none otherwise.
std::optional<std::uint64_t> parse_decimal(std::string_view digits, std::uint64_t max);

// The parts of `text` between each `separator`, empty ones included: one part
// more than there are separators.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// 1 to 128 bytes, each an ASCII letter, digit, '-', '.', ':' or '_'.
bool is_identifier(std::string_view text);

// Exactly 36 bytes: '-' at 8, 13, 18, 23; '4' at 14; one of "89ab" at 19;
// a lower-case hex digit everywhere else.
bool is_uuid_v4_text(std::string_view text);

// Four dotted parts of 1 to 3 digits, no leading zero, each at most 255;
// the octets in text order.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4_dotted(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 text, such as a string the
// JSON reader decoded: bounds on free text count characters, not bytes.
std::size_t count_unicode_scalars(std::string_view utf8);

// Exactly YYYY-MM-DDTHH:MM:SSZ, years 1970 to 9999, no leap second; Unix seconds.
std::optional<std::int64_t> parse_utc_timestamp(std::string_view text);

}  // namespace kestrane::util
