#pragma once

#include <cstddef>

#include "util/bytes.h"
#include "util/json_value.h"
#include "util/result.h"

namespace kestrane::util {

// The one accepted byte form of documents that are hashed or signed: no
// whitespace, keys in byte order, non-negative integers up to 2^53-1, depth at
// most 8, keys of printable ASCII. Codes: "JCS_SIZE", "JCS_PARSE", "JCS_DEPTH",
// "JCS_INTEGER_DOMAIN", "JCS_KEY_DOMAIN", "JCS_NOT_CANONICAL", "JCS_SERIALIZE".

// Checks in this order: size (1 to `max_bytes`), JSON reading, the canonical
// domain, then byte equality with the canonical serialization of what was read.
Result<JsonValue> parse_canonical_json(ByteView text, std::size_t max_bytes);

// Depth first, in document order (object members in key order, each key before its value).
Result<void> check_canonical_domain(const JsonValue& value);

Result<Bytes> serialize_canonical_json(const JsonValue& value);

}  // namespace kestrane::util
