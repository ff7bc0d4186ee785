#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace kestrane::platform {

// Time since an arbitrary fixed point; never goes back, and counts the time
// the machine spends suspended.
std::chrono::nanoseconds monotonic_now();

// Wall-clock time in milliseconds since 1970-01-01 UTC; negative before it.
std::int64_t system_time_unix_ms();

// Sleeps at least `duration`.
void sleep_for(std::chrono::nanoseconds duration);

// Waits on `condition` until `ready()` holds or `duration` has passed, and
// returns ready(). `lock` holds the condition's mutex on entry and on return.
// This is the one timed wait for another thread: under the driven clock it
// still gives the other thread up to `duration` of real time, and a wait that
// ends without ready() moves the clock on by `duration`, as sleep_for does.
bool wait_for_condition(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                        std::chrono::nanoseconds duration, const std::function<bool()>& ready);

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

// From now on the monotonic clock reads `now` and moves only when driven:
// sleep_for(d) returns at once having moved it by d, and so does a timed wait
// that ends unready, so a deadline can be met, or missed, to the nanosecond.
// For this process only.
void drive_clock(std::chrono::nanoseconds now);
void advance_clock(std::chrono::nanoseconds step);
// Back to the system's clock.
void release_clock();

// From now on the monotonic clock stands where it reads now, while sleep_for
// and timed waits take their real time: no deadline passes while this process
// waits on another, however slow the machine, but when advance_clock moves
// it. For this process only; drive_clock and release_clock end it.
void hold_clock();
// Set, to any value, in the environment of a test-hook build's process as it
// starts: its clock starts held, so a test can give a program it runs (and
// whatever that one starts) a clock whose deadlines the machine's speed never
// reaches.
inline constexpr std::string_view kHoldClockVariable = "KESTRANE_TEST_HOLD_CLOCK";

// Every process of a test run reads the system clock ahead of the system's own
// time by KESTRANE_TEST_SYSTEM_CLOCK_AHEAD_SECONDS when that is set, so a whole
// run, its child programs included, can be moved to another day. With
// KESTRANE_TEST_SYSTEM_CLOCK_AT_UNIX_MS set, every process finds it standing
// at that instant instead, and it does not move.

// From now on the system clock reads `unix_ms` until placed again, so a test
// decides exactly what "now" is for clock checks and stored times. For this
// process only.
void place_system_time(std::int64_t unix_ms);
// Back to the system's own time.
void release_system_time();

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform
