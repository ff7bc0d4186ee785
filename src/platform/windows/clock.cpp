#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

std::chrono::nanoseconds monotonic_now() { return std::chrono::nanoseconds(0); }
std::int64_t system_time_unix_ms() { return 0; }
void sleep_for(std::chrono::nanoseconds) {}

}  // namespace kestrane::platform::backend
