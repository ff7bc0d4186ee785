/*
 * Fills a buffer from getrandom, looping because a call may return fewer bytes than asked or be
 * interrupted. EINTR retries; any other error fails through errno.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/posix_common.h"
#include "platform/random.h"

namespace kestrane::platform {

util::Result<void> random_bytes(std::span<std::uint8_t> buffer) {
  if (const auto injected = detail::injected_failure(FaultKind::random)) return platform_error(*injected);
  while (!buffer.empty()) {
    const ssize_t count = ::getrandom(buffer.data(), buffer.size(), 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return detail::errno_failure(detail::ErrnoContext::object);
    }
    // Moves past the filled bytes: asking 64 and getting 32 leaves 32 to fill.
    buffer = buffer.subspan(static_cast<std::size_t>(count));
  }
  return {};
}

}  // namespace kestrane::platform
