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

}  // namespace kestrane::platform::backend
