#include <algorithm>

#include "platform/backend.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {
namespace {

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
constexpr std::int64_t kIntervalsPerMillisecond = 10'000;
constexpr std::int64_t kIntervalsFrom1601To1970 = 116'444'736'000'000'000;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Sleep waits this long at most per call (INFINITE is one more).
constexpr std::int64_t kLongestSleepMs = INFINITE - 1;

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
  // Sleep counts in whole milliseconds and may wake a little early: sleep
  // again until the monotonic clock has passed the end.
  const auto start = monotonic_now();
  // A duration past the clock's range sleeps until its end.
  const auto end =
      duration < std::chrono::nanoseconds::max() - start ? start + duration : std::chrono::nanoseconds::max();
  for (auto left = duration; left > std::chrono::nanoseconds::zero(); left = end - monotonic_now()) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    ::Sleep(static_cast<DWORD>(std::min<std::int64_t>(ms, kLongestSleepMs)));
  }
}

}  // namespace kestrane::platform::backend
