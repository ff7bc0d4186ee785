#include <algorithm>

#include "platform/backend.h"
#include "platform/windows/object.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {
namespace {

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
constexpr std::int64_t kIntervalsPerMillisecond = 10'000;
constexpr std::int64_t kIntervalsFrom1601To1970 = 116'444'736'000'000'000;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Sleep waits this long at most per call (INFINITE is one more).
constexpr std::int64_t kLongestSleepMs = INFINITE - 1;
// A waitable timer counts in 100 ns intervals.
constexpr std::int64_t kNanosecondsPerInterval = 100;
// The high-resolution kind of waitable timer (Windows 10, version 1803 on),
// which the SDK of an older Windows does not name.
constexpr DWORD kHighResolutionTimer = 0x2;

std::int64_t counter_frequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value{};
    ::QueryPerformanceFrequency(&value);
    return static_cast<std::int64_t>(value.QuadPart);
  }();
  return frequency;
}

// The floor of a / b, for b > 0.
std::int64_t floor_divide(std::int64_t a, std::int64_t b) {
  const std::int64_t quotient = a / b;
  return (a % b != 0 && a < 0) ? quotient - 1 : quotient;
}

// This thread's high-resolution timer, made when first needed; none where the
// system has no such timer. Sleep wakes on the system's timer tick, about
// 15.6 ms by default, where this one wakes within a millisecond or less.
HANDLE high_resolution_timer() {
  thread_local const Object timer(::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS));
  return timer.handle;
}

// Waits about `left`, never much past it, on the timer where there is one.
void wait_once(std::chrono::nanoseconds left) {
  const HANDLE timer = high_resolution_timer();
  if (timer != nullptr) {
    // Negative: relative to now.
    LARGE_INTEGER due{};
    const std::int64_t nanoseconds = left.count();
    due.QuadPart = -(nanoseconds / kNanosecondsPerInterval + (nanoseconds % kNanosecondsPerInterval != 0 ? 1 : 0));
    if (::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
        ::WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
      return;
    }
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  ::Sleep(static_cast<DWORD>(std::min<std::int64_t>(ms, kLongestSleepMs)));
}

}  // namespace

// The performance counter goes on counting while the machine is suspended, as
// a deadline, a span of real time, needs.
std::chrono::nanoseconds monotonic_now() {
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  const std::int64_t frequency = counter_frequency();
  const std::int64_t ticks = counter.QuadPart;
  // Whole seconds first, so the product cannot overflow.
  const std::int64_t seconds = ticks / frequency;
  const std::int64_t rest = ticks % frequency;
  return std::chrono::nanoseconds(seconds * kNanosecondsPerSecond + rest * kNanosecondsPerSecond / frequency);
}

std::int64_t system_time_unix_ms() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t intervals =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return floor_divide(intervals - kIntervalsFrom1601To1970, kIntervalsPerMillisecond);
}

void sleep_for(std::chrono::nanoseconds duration) {
  // A wait may end a little early: wait again until the monotonic clock has
  // passed the end.
  const auto start = monotonic_now();
  // A duration past the clock's range sleeps until its end.
  const auto end =
      duration < std::chrono::nanoseconds::max() - start ? start + duration : std::chrono::nanoseconds::max();
  for (auto left = duration; left > std::chrono::nanoseconds::zero(); left = end - monotonic_now()) {
    wait_once(left);
  }
}

}  // namespace kestrane::platform::backend
