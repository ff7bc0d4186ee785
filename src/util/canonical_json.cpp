/*
 * Holds JSON to one canonical byte form. A recursive domain check covers depth, numbers and keys,
 * and serialization runs that check first. Parsing accepts text only if serializing what it read
 * gives back the same bytes.
 */
#include "util/canonical_json.h"

#include <algorithm>
#include <cstdint>

#include "util/codes.h"
#include "util/json_parse.h"
#include "util/json_writer.h"

namespace kestrane::util {
namespace {

constexpr std::size_t kMaxCanonicalDepth = 8;
constexpr std::uint64_t kMaxCanonicalInteger = (std::uint64_t{1} << 53) - 1;

bool is_canonical_key(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}

bool is_number(JsonValue::Kind kind) {
  return kind == JsonValue::Kind::unsigned_integer || kind == JsonValue::Kind::negative_integer ||
         kind == JsonValue::Kind::floating;
}

// The root is at depth 0 and each array element or member value is one deeper; a scalar inside
// nine nested arrays sits at depth 9 and is refused.
Result<void> check_domain_at(const JsonValue& value, std::size_t depth) {
  if (depth > kMaxCanonicalDepth) return codes::JCS_DEPTH;
  if (is_number(value.kind())) {
    // Every number kind must come out of as_u64 at most 2^53-1; a number for which as_u64 gives
    // none is refused as well.
    const auto number = value.as_u64();
    if (!number || *number > kMaxCanonicalInteger) return codes::JCS_INTEGER_DOMAIN;
  }
  if (const auto* elements = value.as_array()) {
    for (const auto& element : *elements) {
      if (auto checked = check_domain_at(element, depth + 1); !checked) return checked;
    }
  }
  if (const auto* members = value.as_object()) {
    for (const auto& [key, member] : *members) {
      if (!is_canonical_key(key)) return codes::JCS_KEY_DOMAIN;
      if (auto checked = check_domain_at(member, depth + 1); !checked) return checked;
    }
  }
  return {};
}

}  // namespace

Result<void> check_canonical_domain(const JsonValue& value) { return check_domain_at(value, 0); }

Result<Bytes> serialize_canonical_json(const JsonValue& value) {
  if (auto checked = check_canonical_domain(value); !checked) return checked.error();
  JsonWriter out;
  write_json_value(out, value);
  if (!out.ok()) return codes::JCS_SERIALIZE;
  return out.take();
}

Result<JsonValue> parse_canonical_json(ByteView text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return codes::JCS_SIZE;
  // Keeping the last of repeated keys still fails below: the serialization drops the earlier
  // member, so its bytes no longer match the input.
  auto value = parse_json_text(text, RepeatedKeys::keep_last);
  if (!value) return codes::JCS_PARSE;
  auto canonical = serialize_canonical_json(*value);
  if (!canonical) return canonical.error();
  if (!std::equal(canonical->begin(), canonical->end(), text.begin(), text.end())) {
    return codes::JCS_NOT_CANONICAL;
  }
  return std::move(*value);
}

}  // namespace kestrane::util
