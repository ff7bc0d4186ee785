/*
 * Gives the calling process's Windows identifier as an unsigned 32-bit number.
 */
#include "platform/backend.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace kestrane::platform::backend
