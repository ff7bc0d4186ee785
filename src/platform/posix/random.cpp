/*
 * Fills a buffer from the kernel's random source, calling getrandom until every byte is filled.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/backend.h"
#include "platform/posix/descriptor.h"

namespace kestrane::platform::backend {

util::Result<void> random_bytes(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    const ssize_t count = ::getrandom(buffer.data(), buffer.size(), 0);
    if (count < 0) {
      // An interrupted call is retried from where it stopped.
      if (errno == EINTR) continue;
      return posix::errno_failure(posix::ErrnoContext::object);
    }
    // A short read moves the span past the bytes that arrived.
    buffer = buffer.subspan(static_cast<std::size_t>(count));
  }
  return {};
}

}  // namespace kestrane::platform::backend
