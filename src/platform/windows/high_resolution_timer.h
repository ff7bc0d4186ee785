#pragma once

#include <chrono>

#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

// A new waitable timer of the high-resolution kind, which fires within a
// millisecond or less of its time, where a timeout of the system's own waits
// (Sleep, a condition's timed wait) ends on the system's timer tick, about
// 15.6 ms by default; none where the system has no such timer.
HANDLE make_high_resolution_timer();

// Sets `timer` to fire `left` from now, to the next 100 ns interval.
bool set_timer(HANDLE timer, std::chrono::nanoseconds left);

}  // namespace kestrane::platform::backend
