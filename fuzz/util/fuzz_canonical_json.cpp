// Canonical reading must never crash, and what it accepts must be exactly what
// the canonical writer gives back. Every text the general reader accepts must
// survive a compact write and a second read unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "util/canonical_json.h"
#include "util/json_parse.h"
#include "util/json_writer.h"

using namespace kestrane::util;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);

  const auto canonical = parse_canonical_json(input, 65536);
  if (canonical) {
    const auto written = serialize_canonical_json(*canonical);
    if (!written || Bytes(input.begin(), input.end()) != *written) std::abort();
  }

  const auto value = parse_json_text(input, RepeatedKeys::keep_last);
  if (canonical && !value) std::abort();
  if (value) {
    const Bytes compact = serialize_json_value_bytes(*value);
    const auto again = parse_json_text(compact, RepeatedKeys::refuse);
    if (!again || !(*again == *value)) std::abort();
    if (serialize_json_value_bytes(*again) != compact) std::abort();
  }
  return 0;
}
