#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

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
// system has no such timer. A timeout of the system's own waits (Sleep, a
// condition's timed wait) ends on the system's timer tick, about 15.6 ms by
// default, where this one fires within a millisecond or less.
HANDLE high_resolution_timer() {
  thread_local const Object timer(::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS));
  return timer.handle;
}

// Sets `timer` to fire `left` from now, to the next 100 ns interval.
bool set_timer(HANDLE timer, std::chrono::nanoseconds left) {
  // Negative: relative to now.
  LARGE_INTEGER due{};
  const std::int64_t nanoseconds = left.count();
  due.QuadPart = -(nanoseconds / kNanosecondsPerInterval + (nanoseconds % kNanosecondsPerInterval != 0 ? 1 : 0));
  return ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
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

// Wakes the waiters of a condition when this thread's high-resolution timer
// fires: a wait of the process's thread pool on the timer notifies the
// condition, holding its mutex, so that the notice cannot fall between a
// waiter's look at the state and its wait. Set and read under the mutex.
class ConditionAlarm {
 public:
  ConditionAlarm(std::condition_variable& condition, std::mutex& mutex) : condition_(condition), mutex_(mutex) {}
  ConditionAlarm(const ConditionAlarm&) = delete;
  ConditionAlarm& operator=(const ConditionAlarm&) = delete;
  ~ConditionAlarm() {
    if (wait_ != nullptr) ::CloseThreadpoolWait(wait_);
  }

  // Sets it to ring `left` from now; false where it cannot be set.
  bool set(std::chrono::nanoseconds left) {
    if (timer_ == nullptr) return false;
    if (wait_ == nullptr) wait_ = ::CreateThreadpoolWait(ring, this, nullptr);
    if (wait_ == nullptr || !set_timer(timer_, left)) return false;
    armed_ = true;
    ::SetThreadpoolWait(wait_, timer_, nullptr);
    return true;
  }

  bool armed() const { return armed_; }

  // Takes it down, and lets a ring under way end first: `lock` holds the
  // condition's mutex, which the ring needs, and holds it again on return.
  void stop(std::unique_lock<std::mutex>& lock) {
    if (wait_ == nullptr) return;
    ::SetThreadpoolWait(wait_, nullptr, nullptr);
    ::CancelWaitableTimer(timer_);
    lock.unlock();
    ::WaitForThreadpoolWaitCallbacks(wait_, TRUE);
    lock.lock();
  }

 private:
  static void CALLBACK ring(PTP_CALLBACK_INSTANCE /*instance*/, void* context, PTP_WAIT /*wait*/,
                            TP_WAIT_RESULT /*result*/) {
    auto& alarm = *static_cast<ConditionAlarm*>(context);
    const std::lock_guard held(alarm.mutex_);
    alarm.armed_ = false;
    alarm.condition_.notify_all();
  }

  std::condition_variable& condition_;
  std::mutex& mutex_;
  HANDLE timer_ = high_resolution_timer();
  // Made when first set: a wait that ends before that needs none.
  PTP_WAIT wait_ = nullptr;
  bool armed_ = false;
};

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

// The condition's own timed wait stays in force behind the alarm, which ends
// it first, so a wait whose alarm cannot be set still ends, on the tick.
bool wait_for_condition(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                        std::chrono::nanoseconds duration, const std::function<bool()>& ready) {
  const auto end = end_after(duration);
  ConditionAlarm alarm(condition, *lock.mutex());
  for (auto left = duration; !ready() && left > std::chrono::nanoseconds::zero(); left = end - monotonic_now()) {
    if (!alarm.armed() && !alarm.set(left)) {
      condition.wait_for(lock, left, ready);
      break;
    }
    condition.wait_for(lock, left, [&] { return ready() || !alarm.armed(); });
  }
  alarm.stop(lock);
  return ready();
}

}  // namespace kestrane::platform::backend
