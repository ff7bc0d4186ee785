#pragma once

#include <cstddef>

#include "util/bytes.h"

namespace kestrane::util {

// Where a run of bytes inside a JSON string ends: at a byte the writer escapes
// (below 0x20, '"', '\'), or, for a reader that checks multi-byte sequences
// itself, also at any byte of 0x80 and above.
enum class StringRunEnd { at_escape, at_escape_or_non_ascii };

// The length of the run that `bytes` start with, looked at sixteen or eight
// bytes at a time while none of them ends it.
std::size_t string_run_length(ByteView bytes, StringRunEnd end);

}  // namespace kestrane::util
