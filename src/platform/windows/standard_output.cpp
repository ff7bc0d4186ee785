#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

util::Result<void> write_standard_output(util::ByteView) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }

}  // namespace kestrane::platform::backend
