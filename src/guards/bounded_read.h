#pragma once

#include <cstdint>

#include "platform/file.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::guards {

// Reads `file` from its current position until end of file, but never more
// than `limit` bytes, so that a file growing while it is read cannot make the
// read unbounded; `expected_size` only sizes the buffer. A failed read gives
// the platform's failure, which callers report with a code of their own.
util::Result<util::Bytes> read_at_most(const platform::FileHandle& file, std::uint64_t expected_size,
                                       std::uint64_t limit);

}  // namespace kestrane::guards
