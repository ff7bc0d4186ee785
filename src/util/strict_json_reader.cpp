/*
 * Implements StrictJsonReader's strings, integers, booleans and embedded trees, refusing any bytes
 * the writer would not produce. Strings copy plain ASCII runs in bulk and stop at each escape or
 * non-ASCII byte. Integers share digits(), which enforces the form without leading zeros.
 * tree_value hands the cursor to the general JSON parser at the current depth.
 */
#include "util/strict_json_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "util/json_parse.h"
#include "util/json_string_run.h"
#include "util/text_forms.h"
#include "util/utf8.h"

namespace kestrane::util {
namespace {

// The byte a short escape stands for; none for a letter the writer never
// writes after a backslash.
std::optional<char> short_escape_byte(std::uint8_t letter) {
  switch (letter) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case 'b':
      return '\b';
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case 'f':
      return '\f';
    case 'r':
      return '\r';
    default:
      return std::nullopt;
  }
}

std::optional<std::uint8_t> lower_hex_digit(std::uint8_t c) {
  if (is_ascii_digit(c)) return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// A control byte the writer gives as \u00xx: one without a short escape.
std::optional<char> unicode_escape_byte(ByteView four) {
  if (four[0] != '0' || four[1] != '0') return std::nullopt;
  const auto high = lower_hex_digit(four[2]);
  const auto low = lower_hex_digit(four[3]);
  if (!high || !low || *high > 1) return std::nullopt;
  const auto byte = static_cast<char>(*high << 4 | *low);
  const bool has_short_escape = byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
  if (has_short_escape) return std::nullopt;
  return byte;
}

}  // namespace

std::optional<std::string> StrictJsonReader::string() {
  if (!literal("\"")) return std::nullopt;
  std::string text;
  while (true) {
    const auto rest = cursor_.peek_bytes(cursor_.remaining());
    // Each plain ASCII run is copied with a single append; the run stops at each escape or
    // non-ASCII byte.
    const auto plain = cursor_.read_bytes(string_run_length(*rest, StringRunEnd::at_escape_or_non_ascii));
    text.append(reinterpret_cast<const char*>(plain->data()), plain->size());
    const auto byte = cursor_.read_u8();
    // The end of input fails here, and so does a raw byte below 0x20, because the writer always
    // escapes those bytes.
    if (!byte || *byte < 0x20) return std::nullopt;
    if (*byte == '"') return text;
    if (*byte == '\\') {
      if (!escape(text)) return std::nullopt;
    } else if (!read_utf8_rest(cursor_, *byte, text)) {
      return std::nullopt;
    }
  }
}

bool StrictJsonReader::escape(std::string& text) {
  const auto letter = cursor_.read_u8();
  if (!letter) return false;
  if (const auto byte = short_escape_byte(*letter)) {
    text += *byte;
    return true;
  }
  const auto four = cursor_.read_bytes(4);
  if (*letter != 'u' || !four) return false;
  const auto byte = unicode_escape_byte(*four);
  if (!byte) return false;
  text += *byte;
  return true;
}

std::optional<std::uint64_t> StrictJsonReader::digits() {
  const ByteView run = cursor_.read_while([](std::uint8_t byte) { return is_ascii_digit(byte); });
  // "0" passes but "007" is refused. from_chars then refuses any value that overflows 64 bits.
  if (run.empty() || (run.size() > 1 && run[0] == '0')) return std::nullopt;
  const auto* first = reinterpret_cast<const char*>(run.data());
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(first, first + run.size(), value);
  if (error != std::errc() || end != first + run.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> StrictJsonReader::unsigned_integer() { return digits(); }

std::optional<std::int64_t> StrictJsonReader::signed_integer() {
  const bool negative = literal("-");
  const auto magnitude = digits();
  if (!magnitude) return std::nullopt;
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (*magnitude > kMost) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
  }
  // "-0" is refused because the writer writes zero without a sign. A negative magnitude may reach
  // 2^63, which is INT64_MIN.
  if (*magnitude == 0 || *magnitude > kMost + 1) return std::nullopt;
  // 0 - magnitude wraps modulo 2^64 and converts back to the negative value: 5 gives -5, and 2^63
  // gives INT64_MIN.
  return static_cast<std::int64_t>(0 - *magnitude);
}

std::optional<bool> StrictJsonReader::boolean() {
  if (literal("true")) return true;
  if (literal("false")) return false;
  return std::nullopt;
}

std::optional<StrictJsonReader::TreeValue> StrictJsonReader::tree_value() {
  const auto rest = cursor_.peek_bytes(cursor_.remaining());
  auto value = parse_json_value_at(cursor_, depth_, RepeatedKeys::refuse);
  if (!rest || !value) return std::nullopt;
  // The value's bytes are the ones the parse advanced over: with 10 bytes left before the parse
  // and 6 after, they are the first 4.
  return TreeValue{std::move(*value), rest->first(rest->size() - cursor_.remaining())};
}

}  // namespace kestrane::util
