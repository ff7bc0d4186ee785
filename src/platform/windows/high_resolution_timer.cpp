#include "platform/windows/high_resolution_timer.h"

#include <cstdint>

namespace kestrane::platform::backend {
namespace {

// A waitable timer counts in 100 ns intervals.
constexpr std::int64_t kNanosecondsPerInterval = 100;
// The high-resolution kind of waitable timer (Windows 10, version 1803 on),
// which the SDK of an older Windows does not name.
constexpr DWORD kHighResolutionTimer = 0x2;

}  // namespace

HANDLE make_high_resolution_timer() {
  return ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
}

bool set_timer(HANDLE timer, std::chrono::nanoseconds left) {
  // Negative: relative to now.
  LARGE_INTEGER due{};
  const std::int64_t nanoseconds = left.count();
  due.QuadPart = -(nanoseconds / kNanosecondsPerInterval + (nanoseconds % kNanosecondsPerInterval != 0 ? 1 : 0));
  return ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
}

}  // namespace kestrane::platform::backend
