/*
 * Checks a known-folder request before the backend answers it: an injected test failure comes
 * first, then a zero limit.
 */
#include "platform/known_folder.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {

util::Result<std::vector<std::uint16_t>> known_folder_units(KnownFolder folder, std::size_t max_units) {
  if (const auto injected = detail::injected_failure(FaultKind::known_folder)) return platform_error(*injected);
  // A limit of zero leaves room for no unit, not even the terminator, so the backend is never
  // asked.
  if (max_units == 0) return platform_error(win_error::invalid_parameter);
  return backend::known_folder_units(folder, max_units);
}

}  // namespace kestrane::platform
