#pragma once

// Where the system looks for the DLLs a program loads once it runs.
namespace kestrane::platform {

// Lets the system load DLLs only from its own folder (on Windows, System32):
// never from the program's folder, the working folder or the PATH, where
// anyone who could write beside the program would choose what runs in it.
// Call it first in main, before anything can load a DLL. False when the
// system refuses: the program must then end at once. POSIX programs load no
// libraries at run time, so there it does nothing and succeeds.
bool restrict_library_loading();

}  // namespace kestrane::platform
