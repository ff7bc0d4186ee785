#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace kestrane::util {

// Hex is lower case only, written and accepted: upper-case digits are refused.

std::string encode_hex_lower(ByteView bytes);

// Decodes two characters at a time. Callers refuse odd lengths and over-long
// texts first; a lone last character is therefore ignored, not examined.
// Any character outside 0-9 and a-f gives none.
std::optional<Bytes> decode_hex_pairs(std::string_view text);

// Whether `text` is exactly the lower-case hex of `bytes`: a digest held raw
// checked against its text form without making a second text.
bool is_lower_hex_of(std::string_view text, ByteView bytes);

// None for an odd length, for more than `max_bytes` bytes, or for a non-hex character.
std::optional<Bytes> decode_hex_bounded(std::string_view text, std::size_t max_bytes);

// The SHA-256 of the bytes as 64 lower-case hex characters.
std::string sha256_hex(ByteView bytes);

// Digest text: exactly 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

// Exactly 32 characters of 0-9 and a-f: 16 random bytes as text, the form of
// log ids (a journal's id among them), session handles and staging suffixes.
bool is_lower_hex_id(std::string_view text);

}  // namespace kestrane::util
