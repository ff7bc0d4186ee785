#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

bool occupy_closed_standard_streams() { return true; }

}  // namespace kestrane::platform::backend
