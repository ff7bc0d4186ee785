#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

util::Result<FileHandle> open_volume(char) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<void> flush_volume(const FileHandle&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }

}  // namespace kestrane::platform::backend
