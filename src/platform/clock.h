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

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

// From now on the monotonic clock reads `now` and moves only when driven:
// sleep_for(d) returns at once having moved it by d, so a deadline can be met,
// or missed, to the nanosecond. For this process only.
void drive_clock(std::chrono::nanoseconds now);
void advance_clock(std::chrono::nanoseconds step);
// Back to the system's clock.
void release_clock();

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform
