/*
 * Fills the buffer through the backend after checking for an injected random fault. When that
 * fault is set, its error number is returned instead.
 */
#include "platform/random.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"

namespace kestrane::platform {

util::Result<void> random_bytes(std::span<std::uint8_t> buffer) {
  if (const auto injected = detail::injected_failure(FaultKind::random)) return platform_error(*injected);
  return backend::random_bytes(buffer);
}

}  // namespace kestrane::platform
