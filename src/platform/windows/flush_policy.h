#pragma once

// Builds made to run the test suite (KESTRANE_FLUSH_SKIPS_DISK) never wait on
// the disk: no test can see a flush reach it, and a flush still counts, meets
// its injected faults in the front and succeeds. Every other build flushes.
namespace kestrane::platform::windows {

#ifdef KESTRANE_FLUSH_SKIPS_DISK
inline constexpr bool flush_skips_disk = true;
#else
inline constexpr bool flush_skips_disk = false;
#endif

}  // namespace kestrane::platform::windows
