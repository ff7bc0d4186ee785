/*
 * Checks a Windows drive path before handing creation with explicit security to the backend. The
 * checks run in a fixed order: an unparsable path gives invalid_name, then an injected fault is
 * applied, then a drive root is refused as access_denied. Files also refuse Access::none as
 * invalid_parameter.
 */
#include "platform/secured_create.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {

util::Result<void> create_directory_with_security(std::string_view path, const util::SecurityDescriptor& security) {
  const auto parsed = parse_drive_path(path);
  if (!parsed) return platform_error(win_error::invalid_name);
  if (const auto injected = detail::injected_failure(FaultKind::create_directory)) return platform_error(*injected);
  if (parsed->is_drive_root()) return platform_error(win_error::access_denied);
  return backend::create_directory_with_security(*parsed, security);
}

util::Result<FileHandle> create_file_with_security(std::string_view path, Access access, Share share, OpenFlags flags,
                                                   const util::SecurityDescriptor& security) {
  const auto parsed = parse_drive_path(path);
  if (!parsed) return platform_error(win_error::invalid_name);
  if (const auto injected = detail::injected_failure(FaultKind::create)) return platform_error(*injected);
  // Checked after injection, so an injected create fault wins over Access::none.
  if (access == Access::none) return platform_error(win_error::invalid_parameter);
  if (parsed->is_drive_root()) return platform_error(win_error::access_denied);
  return backend::create_file_with_security(*parsed, access, share, flags, security);
}

}  // namespace kestrane::platform
