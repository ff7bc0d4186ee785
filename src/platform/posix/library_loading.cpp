/*
 * Always reports library loading as restricted, doing nothing to get there.
 */
#include "platform/backend.h"

namespace kestrane::platform::backend {

bool restrict_library_loading() { return true; }

}  // namespace kestrane::platform::backend
