/*
 * Forwards the process identifier query to the platform backend.
 */
#include "platform/process.h"

#include "platform/backend.h"

namespace kestrane::platform {

std::uint32_t current_process_id() { return backend::current_process_id(); }

}  // namespace kestrane::platform
