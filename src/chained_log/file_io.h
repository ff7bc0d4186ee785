#pragma once

#include <cstdint>

#include "platform/file.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::chained_log {

// Writes every byte at the handle's position, then flushes the file. A failure
// of either means the bytes may or may not be on disk: "STORE_WRITE_UNCERTAIN"
// or "STORE_FLUSH_UNCERTAIN".
util::Result<void> write_and_flush(const platform::FileHandle& file, util::ByteView bytes);

// The whole content of a regular file of at most `bound` bytes, read through its
// own handle, accepted only when the bytes read number exactly the size queried.
util::Result<util::Bytes> read_bounded_file(const platform::FileHandle& file, std::uint64_t bound);
// The same into `content`, whose memory is reused when it is large enough.
util::Result<void> read_bounded_file(const platform::FileHandle& file, std::uint64_t bound, util::Bytes& content);

}  // namespace kestrane::chained_log
