#pragma once

// The strict record read as it first stood: the whole text read into a JSON
// tree, the lenient typed read of that tree, then the record written again
// and compared with the bytes. Slow, plainly right, and the reference the
// one-pass strict reader is held against.

#include <optional>

#include "util/bytes.h"
#include "util/json_record.h"

namespace kestrane::test_support {

template <util::HasJsonKind T>
std::optional<T> parse_strict_record_through_tree(util::ByteView bytes) {
  auto value = util::from_json_bytes<T>(bytes);
  if (!value || !util::is_compact_form(*value, bytes)) return std::nullopt;
  return value;
}

}  // namespace kestrane::test_support
