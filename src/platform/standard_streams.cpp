/*
 * Hands the start-of-program stream check to the backend unchanged.
 */
#include "platform/standard_streams.h"

#include "platform/backend.h"

namespace kestrane::platform {

bool occupy_closed_standard_streams() { return backend::occupy_closed_standard_streams(); }

}  // namespace kestrane::platform
