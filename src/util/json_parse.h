#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "util/byte_cursor.h"
#include "util/bytes.h"
#include "util/json_value.h"

namespace kestrane::util {

// Containers (arrays and objects together) that may stand nested in one another;
// a text with more is refused.
inline constexpr std::size_t kMaxJsonNesting = 127;

// A byte that stands for itself inside a JSON string, read and written alike:
// ASCII, neither a control byte nor the quote or the backslash.
constexpr bool is_plain_json_string_byte(std::uint8_t byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// The one JSON reader of the program: reads `text` as exactly one JSON text
// (RFC 8259), whitespace allowed around tokens, nothing but whitespace after the
// value. Strings must be valid UTF-8 with valid escapes and no raw control byte;
// numbers are read exactly (never an integer through a float). Repeated object
// keys are kept or refused as `repeated` says. Gives none for any defect.
std::optional<JsonValue> parse_json_text(ByteView text, RepeatedKeys repeated);

// The same reader for one value that stands at `cursor` inside a text whose
// other parts the caller reads: `depth` containers are open around it, no
// whitespace is taken before or after it, and the cursor moves just past it
// only when the value reads.
std::optional<JsonValue> parse_json_value_at(ByteCursor& cursor, std::size_t depth, RepeatedKeys repeated);

}  // namespace kestrane::util
