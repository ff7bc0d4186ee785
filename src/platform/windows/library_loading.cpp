#include "platform/backend.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

// What LoadLibraryW, LoadLibraryExW without search flags and delay-loaded
// imports search from here on. The DLLs the program imports outright are
// loaded before main: the build lets it import only the system's known DLLs,
// which the system maps from its own folder.
bool restrict_library_loading() { return ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0; }

}  // namespace kestrane::platform::backend
