#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

std::uint32_t current_process_id() { return 0; }

}  // namespace kestrane::platform::backend
