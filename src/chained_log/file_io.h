#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::chained_log {

// Gives the elements a vector grows by no value, so that a buffer a read
// fills at once is not first written with zeros.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };

  UnfilledAllocator() = default;
  template <typename U>
  explicit UnfilledAllocator(const UnfilledAllocator<U>& /*other*/) noexcept {}

  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// The whole content of a record file, as the open reads it.
using ReadBuffer = std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>>;

// Writes every byte at the handle's position, then flushes the file. A failure
// of either means the bytes may or may not be on disk: "STORE_WRITE_UNCERTAIN"
// or "STORE_FLUSH_UNCERTAIN".
util::Result<void> write_and_flush(const platform::FileHandle& file, util::ByteView bytes);

// The whole content of a regular file of at most `bound` bytes, read through its
// own handle, accepted only when the bytes read number exactly the size queried.
util::Result<util::Bytes> read_bounded_file(const platform::FileHandle& file, std::uint64_t bound);
// The same into `content`, whose memory is reused when it is large enough.
util::Result<void> read_bounded_file(const platform::FileHandle& file, std::uint64_t bound, ReadBuffer& content);

}  // namespace kestrane::chained_log
