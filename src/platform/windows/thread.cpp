#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

void name_current_thread(std::string_view) {}

}  // namespace kestrane::platform::backend
