#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/backend.h"
#include "platform/windows/condition_alarm.h"
#include "platform/windows/high_resolution_timer.h"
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
// system has no such timer.
HANDLE high_resolution_timer() {
  thread_local const Object timer(make_high_resolution_timer());
  return timer.handle;
}

// Waits about `left`, never much past it, on the timer where there is one.
void wait_once(std::chrono::nanoseconds left) {
  const HANDLE timer = high_resolution_timer();
  if (timer != nullptr && set_timer(timer, left) && ::WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) return;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  ::Sleep(static_cast<DWORD>(std::min<std::int64_t>(ms, kLongestSleepMs)));
}

// The monotonic clock's reading `duration` from now, or its end.
std::chrono::nanoseconds end_after(std::chrono::nanoseconds duration) {
  const auto start = monotonic_now();
  return duration < std::chrono::nanoseconds::max() - start ? start + duration : std::chrono::nanoseconds::max();
}

// Waits until ready() holds or `duration` has passed. The
// condition's own timed wait stays in force behind the alarm, which ends it
// first, so a wait whose alarm cannot be set still ends, on the tick. The
// alarm is taken down as this returns, however it returns.
void wait_with_alarm(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                     std::chrono::nanoseconds duration, const std::function<bool()>& ready) {
  const auto end = end_after(duration);
  ConditionAlarm alarm(condition, lock);
  for (auto left = duration; !ready() && left > std::chrono::nanoseconds::zero(); left = end - monotonic_now()) {
    if (!alarm.armed() && !alarm.set(left)) {
      condition.wait_for(lock, left, ready);
      return;
    }
    condition.wait_for(lock, left, [&] { return ready() || !alarm.armed(); });
  }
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

// A timer may fire a little early: each wait goes on until the monotonic
// clock has passed its end.
void sleep_for(std::chrono::nanoseconds duration) {
  const auto end = end_after(duration);
  for (auto left = duration; left > std::chrono::nanoseconds::zero(); left = end - monotonic_now()) {
    wait_once(left);
  }
}

// The alarm is down before the last look, so that what it sees still holds
// when this returns, the mutex held throughout.
bool wait_for_condition(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                        std::chrono::nanoseconds duration, const std::function<bool()>& ready) {
  wait_with_alarm(condition, lock, duration, ready);
  return ready();
}

}  // namespace kestrane::platform::backend
