#include <cerrno>
#include <ctime>

#include "platform/backend.h"

namespace kestrane::platform::backend {
namespace {

std::chrono::nanoseconds read_clock(clockid_t clock) {
  struct timespec now {};
  ::clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

// A deadline is a span of real time: the boot-time clock goes on counting
// while the machine is suspended, where CLOCK_MONOTONIC stops.
std::chrono::nanoseconds monotonic_now() { return read_clock(CLOCK_BOOTTIME); }

std::int64_t system_time_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(read_clock(CLOCK_REALTIME)).count();
}

void sleep_for(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  struct timespec remaining {};
  remaining.tv_sec = static_cast<time_t>(seconds.count());
  remaining.tv_nsec = static_cast<long>((duration - seconds).count());
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// The wait runs on the standard library's steady clock, which may stop while
// the machine is suspended; callers wait in short slices and judge their
// deadlines by monotonic_now().
bool wait_for_condition(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                        std::chrono::nanoseconds duration, const std::function<bool()>& ready) {
  return condition.wait_for(lock, duration, ready);
}

}  // namespace kestrane::platform::backend
