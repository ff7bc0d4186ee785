/*
 * Returns the backend's executable path, unless an injected self_path fault is set; that fault
 * fails first with its error number.
 */
#include "platform/program_path.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"

namespace kestrane::platform {

util::Result<std::string> program_path() {
  if (const auto injected = detail::injected_failure(FaultKind::self_path)) return platform_error(*injected);
  return backend::program_path();
}

}  // namespace kestrane::platform
