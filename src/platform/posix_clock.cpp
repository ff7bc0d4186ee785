/*
 * Reads the monotonic and real-time clocks and sleeps. In test-hook builds, a driven clock set by
 * drive_clock replaces the monotonic reading and makes sleep_for advance it instead of waiting.
 * release_clock returns to the system clock. system_time_unix_ms reads the real clock in every
 * build.
 */
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

#ifdef KESTRANE_TEST_HOOKS
#include <mutex>
#include <optional>
#endif

namespace kestrane::platform {
namespace {

std::chrono::nanoseconds read_clock(clockid_t clock) {
  struct timespec now {};
  ::clock_gettime(clock, &now);
  // Joins whole seconds and the nanosecond part: 3 s and 500000000 ns give 3500000000 ns.
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

#ifdef KESTRANE_TEST_HOOKS
// Shared driven-clock state: an empty `now` means the system clock is in force, and the mutex
// guards `now` across threads.
struct DrivenClock {
  std::mutex mutex;
  std::optional<std::chrono::nanoseconds> now;
};

// A function-local static, so it is built on first use.
DrivenClock& driven() {
  static DrivenClock instance;
  return instance;
}

// The driven clock's reading, moved on by `step` first; none when the system's clock is in force.
std::optional<std::chrono::nanoseconds> driven_reading(std::chrono::nanoseconds step) {
  DrivenClock& clock = driven();
  std::lock_guard lock(clock.mutex);
  if (!clock.now) return std::nullopt;
  *clock.now += step;
  return clock.now;
}
#endif

}  // namespace

std::chrono::nanoseconds monotonic_now() {
#ifdef KESTRANE_TEST_HOOKS
  // A zero step reads the driven clock without moving it.
  if (const auto now = driven_reading(std::chrono::nanoseconds::zero())) return *now;
#endif
  return read_clock(CLOCK_MONOTONIC);
}

std::int64_t system_time_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(read_clock(CLOCK_REALTIME)).count();
}

void sleep_for(std::chrono::nanoseconds duration) {
  // Zero or negative durations return at once, so they never move the driven clock either.
  if (duration <= std::chrono::nanoseconds::zero()) return;
#ifdef KESTRANE_TEST_HOOKS
  // While the driven clock is set, sleeping moves it on by `duration` and returns without waiting.
  if (driven_reading(duration)) return;
#endif
  // Splits into seconds and remainder: 1.25 s gives tv_sec 1 and tv_nsec 250000000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  struct timespec remaining {};
  remaining.tv_sec = static_cast<time_t>(seconds.count());
  remaining.tv_nsec = static_cast<long>((duration - seconds).count());
  // nanosleep writes the unslept time back into `remaining`, so an interrupted sleep resumes with
  // only what is left; any other error ends the sleep.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

// Sets the driven clock, replacing any earlier reading; from here monotonic_now returns it.
void drive_clock(std::chrono::nanoseconds now) {
  DrivenClock& clock = driven();
  std::lock_guard lock(clock.mutex);
  clock.now = now;
}

// Does nothing while the clock is released, since driven_reading then returns at once.
void advance_clock(std::chrono::nanoseconds step) { driven_reading(step); }

void release_clock() {
  DrivenClock& clock = driven();
  std::lock_guard lock(clock.mutex);
  clock.now.reset();
}

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform
