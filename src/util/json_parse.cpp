/*
 * Reads JSON text into JsonValue trees by recursive descent over a ByteCursor. parse_value
 * dispatches on the first byte, and containers recurse with a depth one higher and stop past
 * kMaxJsonNesting. Objects are assembled by JsonObject::from_members under the caller's
 * RepeatedKeys rule. Numbers are gathered into a token and become an unsigned integer, a negative
 * integer or a double. parse_json_text requires the whole text to be one value between optional
 * whitespace, while parse_json_value_at reads one value at a cursor and advances it past the bytes
 * used.
 */
#include "util/json_parse.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "util/byte_cursor.h"
#include "util/text_forms.h"
#include "util/utf8.h"

namespace kestrane::util {
namespace {

class Parser {
 public:
  Parser(ByteCursor cursor, RepeatedKeys repeated) : cursor_(cursor), repeated_(repeated) {}

  std::optional<JsonValue> document() {
    skip_whitespace();
    auto value = parse_value(0);
    skip_whitespace();
    // Any byte left after the value and trailing whitespace refuses the whole text, e.g. "1 2".
    if (!value || !cursor_.at_end()) return std::nullopt;
    return value;
  }

  // `depth` counts the containers that enclose this value.
  std::optional<JsonValue> parse_value(std::size_t depth) {
    const auto byte = cursor_.peek_u8();
    if (!byte) return std::nullopt;
    switch (*byte) {
      case '{':
        // The depth passed on counts this container too, so a top-level object read from
        // document() is at depth 1.
        return parse_object(depth + 1);
      case '[':
        return parse_array(depth + 1);
      case '"': {
        auto text = parse_string();
        if (!text) return std::nullopt;
        return JsonValue(std::move(*text));
      }
      case 't':
        return consume_word("true") ? std::optional<JsonValue>(true) : std::nullopt;
      case 'f':
        return consume_word("false") ? std::optional<JsonValue>(false) : std::nullopt;
      case 'n':
        return consume_word("null") ? std::optional<JsonValue>(nullptr) : std::nullopt;
      default:
        if (*byte == '-' || is_ascii_digit(*byte)) return parse_number();
        return std::nullopt;
    }
  }

  std::size_t consumed() const { return cursor_.position(); }

 private:
  void skip_whitespace() {
    while (consume(' ') || consume('\t') || consume('\n') || consume('\r')) {
    }
  }

  bool consume(std::uint8_t expected) {
    if (cursor_.peek_u8() != expected) return false;
    return cursor_.skip(1);
  }

  bool consume_word(std::string_view word) {
    // A mismatch may leave the cursor advanced; every caller then gives up on the whole value.
    const auto bytes = cursor_.read_bytes(word.size());
    return bytes && std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) == word;
  }

  std::optional<JsonValue> parse_array(std::size_t depth) {
    if (depth > kMaxJsonNesting || !consume('[')) return std::nullopt;
    JsonArray elements;
    skip_whitespace();
    // Checked before the loop so that "[]" is empty while "[1,]" still fails: after a comma
    // parse_value meets ']' and refuses it.
    if (consume(']')) return JsonValue(std::move(elements));
    while (true) {
      skip_whitespace();
      auto element = parse_value(depth);
      if (!element) return std::nullopt;
      elements.push_back(std::move(*element));
      skip_whitespace();
      if (consume(']')) return JsonValue(std::move(elements));
      if (!consume(',')) return std::nullopt;
    }
  }

  std::optional<JsonValue> parse_object(std::size_t depth) {
    if (depth > kMaxJsonNesting || !consume('{')) return std::nullopt;
    std::vector<JsonObject::Member> members;
    skip_whitespace();
    if (!consume('}')) {
      while (true) {
        skip_whitespace();
        // Keys must be strings; this also refuses a trailing comma, as in {"a":1,}.
        if (cursor_.peek_u8() != '"') return std::nullopt;
        auto key = parse_string();
        if (!key) return std::nullopt;
        skip_whitespace();
        if (!consume(':')) return std::nullopt;
        skip_whitespace();
        auto value = parse_value(depth);
        if (!value) return std::nullopt;
        members.emplace_back(std::move(*key), std::move(*value));
        skip_whitespace();
        if (consume('}')) break;
        if (!consume(',')) return std::nullopt;
      }
    }
    // Members stay in text order until here, where the repeated-key rule decides what a duplicate
    // key does; a refusal fails the object.
    auto object = JsonObject::from_members(std::move(members), repeated_);
    if (!object) return std::nullopt;
    return JsonValue(std::move(*object));
  }

  std::optional<std::string> parse_string() {
    if (!consume('"')) return std::nullopt;
    std::string text;
    while (true) {
      // Runs of plain bytes are copied in one append; only the byte that ends a run is examined
      // below.
      const ByteView plain = cursor_.read_while(is_plain_json_string_byte);
      text.append(reinterpret_cast<const char*>(plain.data()), plain.size());
      const auto byte = cursor_.read_u8();
      // End of input before the closing quote, or a raw control byte, refuses the string.
      if (!byte || *byte < 0x20) return std::nullopt;
      if (*byte == '"') return text;
      if (*byte == '\\') {
        if (!parse_escape(text)) return std::nullopt;
      } else if (*byte < 0x80) {
        text += static_cast<char>(*byte);
      } else if (!read_utf8_rest(cursor_, *byte, text)) {
        return std::nullopt;
      }
    }
  }

  bool parse_escape(std::string& text) {
    const auto byte = cursor_.read_u8();
    if (!byte) return false;
    switch (*byte) {
      case '"':
        text += '"';
        return true;
      case '\\':
        text += '\\';
        return true;
      case '/':
        text += '/';
        return true;
      case 'b':
        text += '\b';
        return true;
      case 'f':
        text += '\f';
        return true;
      case 'n':
        text += '\n';
        return true;
      case 'r':
        text += '\r';
        return true;
      case 't':
        text += '\t';
        return true;
      case 'u':
        return parse_unicode_escape(text);
      default:
        return false;
    }
  }

  std::optional<std::uint32_t> hex_quad() {
    // Upper- and lower-case hex digits are both accepted here, e.g. "00E9" and "00e9" both give
    // 0xE9.
    const auto digits = cursor_.read_bytes(4);
    if (!digits) return std::nullopt;
    std::uint32_t value = 0;
    for (const std::uint8_t c : *digits) {
      std::uint32_t digit = 0;
      if (is_ascii_digit(c)) {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      value = value << 4 | digit;
    }
    return value;
  }

  // After "\u": one code unit, or a surrogate pair written as two escapes.
  // A surrogate that is not part of a pair is refused.
  bool parse_unicode_escape(std::string& text) {
    const auto unit = hex_quad();
    // A low surrogate cannot start a pair.
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    if (*unit < 0xD800 || *unit > 0xDBFF) {
      append_utf8(text, *unit);
      return true;
    }
    if (!consume('\\') || !consume('u')) return false;
    const auto low = hex_quad();
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
    append_utf8(text, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
    return true;
  }

  void take_digits(std::string& token) {
    while (true) {
      const auto byte = cursor_.peek_u8();
      if (!byte || !is_ascii_digit(*byte)) return;
      token += static_cast<char>(*byte);
      if (!cursor_.skip(1)) return;
    }
  }

  // Appends one or more digits; false when there is none.
  bool take_some_digits(std::string& token) {
    const std::size_t before = token.size();
    take_digits(token);
    return token.size() > before;
  }

  std::optional<JsonValue> parse_number() {
    std::string token;
    const bool negative = consume('-');
    if (negative) token += '-';
    // A leading zero takes no further digits, so in "01" the number ends after 0 and the stray 1
    // fails the enclosing parse.
    if (consume('0')) {
      token += '0';
    } else if (!take_some_digits(token)) {
      return std::nullopt;
    }
    bool integral = true;
    if (consume('.')) {
      token += '.';
      if (!take_some_digits(token)) return std::nullopt;
      integral = false;
    }
    if (consume('e') || consume('E')) {
      // E is stored as e; strtod reads either.
      token += 'e';
      if (consume('+')) {
        token += '+';
      } else if (consume('-')) {
        token += '-';
      }
      if (!take_some_digits(token)) return std::nullopt;
      integral = false;
    }
    if (integral) {
      // An integral token that fits neither integer range falls through to the float kind.
      if (auto integer = exact_integer(token, negative)) return integer;
    }
    return floating(token);
  }

  // An integer within one of the two integer ranges; none sends it to the float kind.
  static std::optional<JsonValue> exact_integer(std::string_view token, bool negative) {
    const std::string_view digits = negative ? token.substr(1) : token;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // from_chars reports out of range for a magnitude from 2^64 up, e.g. 18446744073709551616,
    // which then becomes a double.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!negative) return JsonValue(magnitude);
    constexpr auto kMostNegative = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    // The magnitude may reach 2^63, the size of INT64_MIN; -9223372036854775809 becomes a double.
    if (magnitude == 0 || magnitude > kMostNegative) return std::nullopt;  // -0 is a float
    // Unsigned subtraction wraps, and the conversion back to int64 gives the negative value,
    // including INT64_MIN for 2^63.
    return JsonValue(static_cast<std::int64_t>(0 - magnitude));
  }

  // A number beyond a 64-bit float's range is still a number: it reads as an
  // infinity or a zero, so a caller refuses it by its kind, not as malformed text.
  // The token holds only digits, '.', 'e', '+' and '-', so the C locale's strtod
  // reads it as JSON means it.
  static std::optional<JsonValue> floating(std::string_view token) {
    const std::string text(token);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Any unread tail of the token refuses the number.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return JsonValue(value);
  }

  ByteCursor cursor_;
  RepeatedKeys repeated_;
};

}  // namespace

std::optional<JsonValue> parse_json_text(ByteView text, RepeatedKeys repeated) {
  return Parser(ByteCursor(text), repeated).document();
}

std::optional<JsonValue> parse_json_value_at(ByteCursor& cursor, std::size_t depth, RepeatedKeys repeated) {
  // A parser over the unread rest of the cursor; after a value, the cursor skips as many bytes as
  // that parser's position reports.
  const auto rest = cursor.window(cursor.position(), cursor.remaining());
  if (!rest) return std::nullopt;
  Parser parser(*rest, repeated);
  // No whitespace is skipped before or after, and the cursor moves only when a value was read.
  auto value = parser.parse_value(depth);
  if (!value || !cursor.skip(parser.consumed())) return std::nullopt;
  return value;
}

}  // namespace kestrane::util
