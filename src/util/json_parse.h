#pragma once

#include <cstddef>
#include <optional>

#include "util/bytes.h"
#include "util/json_value.h"

namespace kestrane::util {

// Containers (arrays and objects together) that may stand nested in one another;
// a text with more is refused.
inline constexpr std::size_t kMaxJsonNesting = 127;

// The one JSON reader of the program: reads `text` as exactly one JSON text
// (RFC 8259), whitespace allowed around tokens, nothing but whitespace after the
// value. Strings must be valid UTF-8 with valid escapes and no raw control byte;
// numbers are read exactly (never an integer through a float). Repeated object
// keys are kept or refused as `repeated` says. Gives none for any defect.
std::optional<JsonValue> parse_json_text(ByteView text, RepeatedKeys repeated);

}  // namespace kestrane::util
