#pragma once

#include <chrono>
#include <cstdint>

namespace kestrane::platform {

// Time since an arbitrary fixed point; never goes back.
std::chrono::nanoseconds monotonic_now();

// Wall-clock time in milliseconds since 1970-01-01 UTC; negative before it.
std::int64_t system_time_unix_ms();

// Sleeps at least `duration`.
void sleep_for(std::chrono::nanoseconds duration);

}  // namespace kestrane::platform
