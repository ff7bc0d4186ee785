// Canonical reading must never crash, and what it accepts must be exactly what
// the canonical writer gives back. Every text the general reader accepts must
// survive a compact write and a second read unchanged, except a number beyond a
// double's range, which the writer can only give as null.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "util/canonical_json.h"
#include "util/json_parse.h"
#include "util/json_writer.h"

using namespace kestrane::util;

namespace {

bool all_numbers_finite(const JsonValue& value) {
  if (const auto number = value.as_double()) return std::isfinite(*number);
  if (const auto* elements = value.as_array()) {
    for (const auto& element : *elements) {
      if (!all_numbers_finite(element)) return false;
    }
  }
  if (const auto* members = value.as_object()) {
    for (const auto& [key, member] : *members) {
      if (!all_numbers_finite(member)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);

  const auto canonical = parse_canonical_json(input, 65536);
  if (canonical) {
    const auto written = serialize_canonical_json(*canonical);
    if (!written || Bytes(input.begin(), input.end()) != *written) std::abort();
  }

  const auto value = parse_json_text(input, RepeatedKeys::keep_last);
  if (canonical && !value) std::abort();
  if (value && all_numbers_finite(*value)) {
    const Bytes compact = serialize_json_value_bytes(*value);
    const auto again = parse_json_text(compact, RepeatedKeys::refuse);
    if (!again || !(*again == *value)) std::abort();
    if (serialize_json_value_bytes(*again) != compact) std::abort();
  }
  return 0;
}
