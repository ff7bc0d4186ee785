#pragma once

#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::windows {

// The failure of the Windows call that just failed, with its own number.
inline util::ErrorCode last_error_failure() { return platform_error(static_cast<std::uint32_t>(::GetLastError())); }

}  // namespace kestrane::platform::windows
