#include "platform/backend.h"

namespace kestrane::platform::backend {

// A process started without a standard stream finds a null handle in its
// place, and no handle a later open gets can take that place: nothing to do.
bool occupy_closed_standard_streams() { return true; }

}  // namespace kestrane::platform::backend
