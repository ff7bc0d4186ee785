/*
 * Reads an object's owner and DACL, or the process's user SID, through the backend after checking
 * for an injected security fault. In test-hook builds, a security override set for the object's
 * volume serial and file index answers in the backend's place.
 */
#include "platform/security.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/security_overrides.h"

namespace kestrane::platform {

util::Result<RawObjectSecurity> object_security(const FileHandle& handle) {
  if (const auto injected = detail::injected_failure(FaultKind::security)) return platform_error(*injected);
#ifdef KESTRANE_TEST_HOOKS
  // When file information cannot be read, no override is looked up and the backend answers.
  if (const auto info = backend::file_information(handle)) {
    if (auto set = detail::security_override({info->volume_serial, info->file_index})) return std::move(*set);
  }
#endif
  return backend::object_security(handle);
}

util::Result<std::string> process_user_sid() {
  if (const auto injected = detail::injected_failure(FaultKind::security)) return platform_error(*injected);
  return backend::process_user_sid();
}

}  // namespace kestrane::platform
