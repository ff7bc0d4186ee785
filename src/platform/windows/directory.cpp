#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

util::Result<void> create_directory(const DrivePath&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<void> create_directory_with_security(const DrivePath&, const util::SecurityDescriptor&) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<std::vector<std::string>> list_directory(const DrivePath&) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<void> rename_directory_replace(const DrivePath&, const DrivePath&) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<void> rename_no_replace(const DrivePath&, const DrivePath&) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace kestrane::platform::backend
