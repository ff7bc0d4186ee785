/*
 * Hands the library-loading restriction to the backend unchanged.
 */
#include "platform/library_loading.h"

#include "platform/backend.h"

namespace kestrane::platform {

bool restrict_library_loading() { return backend::restrict_library_loading(); }

}  // namespace kestrane::platform
