/*
 * Passes standard-output writes to the backend, unless a test has injected a stdout_write failure,
 * which is returned instead.
 */
#include "platform/standard_output.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"

namespace kestrane::platform {

util::Result<void> write_standard_output(util::ByteView bytes) {
  if (const auto injected = detail::injected_failure(FaultKind::stdout_write)) return platform_error(*injected);
  return backend::write_standard_output(bytes);
}

}  // namespace kestrane::platform
