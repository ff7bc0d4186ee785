/*
 * Reports getpid's value, cast to an unsigned 32-bit number.
 */
#include <unistd.h>

#include "platform/backend.h"

namespace kestrane::platform::backend {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace kestrane::platform::backend
