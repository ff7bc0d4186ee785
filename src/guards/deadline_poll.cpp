/*
 * Retries an attempt on a monotonic clock until it succeeds or the timeout has passed since the
 * first call.
 */
#include "guards/deadline_poll.h"

#include "platform/clock.h"

namespace kestrane::guards {

bool poll_until_deadline(std::chrono::nanoseconds timeout, std::chrono::nanoseconds interval,
                         const std::function<bool()>& attempt) {
  const auto start = platform::monotonic_now();
  for (;;) {
    if (attempt()) return true;
    // Checked only after an attempt, so even a zero timeout makes one attempt.
    if (platform::monotonic_now() - start >= timeout) return false;
    platform::sleep_for(interval);
  }
}

}  // namespace kestrane::guards
