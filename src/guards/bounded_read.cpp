/*
 * Reads a file in 64 KiB chunks up to a byte limit, growing the buffer one chunk ahead and
 * trimming it after each read.
 */
#include "guards/bounded_read.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace kestrane::guards {
namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

}  // namespace

util::Result<util::Bytes> read_at_most(const platform::FileHandle& file, std::uint64_t expected_size,
                                       std::uint64_t limit) {
  util::Bytes bytes;
  // Capped by the limit, so a large expected size cannot over-reserve.
  bytes.reserve(static_cast<std::size_t>(std::min(expected_size, limit)));
  while (bytes.size() < limit) {
    const std::size_t start = bytes.size();
    // The final chunk shrinks to what is left of the limit.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, limit - start));
    bytes.resize(start + chunk);
    const auto count = platform::read(file, std::span<std::uint8_t>(bytes).subspan(start, chunk));
    if (!count) return count.error();
    bytes.resize(start + *count);
    // A zero-byte read is end of file.
    if (*count == 0) break;
  }
  return bytes;
}

}  // namespace kestrane::guards
