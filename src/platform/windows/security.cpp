#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

util::Result<RawObjectSecurity> object_security(const FileHandle&) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<std::string> process_user_sid() { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }

}  // namespace kestrane::platform::backend
