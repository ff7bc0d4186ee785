/*
 * Turns a session's deadline into the timeout for each PLC socket call, and clock readings into
 * the whole units that call records report, clamping every negative span to zero.
 */
#include "exchange/call_timeout.h"

#include <algorithm>

#include "platform/clock.h"

namespace kestrane::exchange {

std::chrono::nanoseconds call_timeout(std::chrono::nanoseconds now, const CallWindow& window) {
  // With the deadline 100 ms away and a 30 ms reserve the call gets 70 ms; with it 20 ms away the
  // call gets zero.
  const auto to_deadline = std::max(window.deadline - now, std::chrono::nanoseconds::zero());
  return std::max(to_deadline - std::chrono::nanoseconds(window.close_reserve), std::chrono::nanoseconds::zero());
}

std::chrono::nanoseconds call_timeout_now(const CallWindow& window) {
  return call_timeout(platform::monotonic_now(), window);
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return 0;
  // The cast truncates, so 1.9 ms gives 1 and 0.9 ms gives 0, which means no call is made.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
}

std::uint64_t microseconds_since(std::chrono::nanoseconds start) {
  const auto elapsed = platform::monotonic_now() - start;
  if (elapsed <= std::chrono::nanoseconds::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

}  // namespace kestrane::exchange
