/*
 * Arithmetic for the session's deadline window, on monotonic nanoseconds, plus a wall-clock read
 * clamped at zero. deadline_phase reads the clock once and sorts it through remaining_window.
 */
#include "owner/session_clock.h"

#include <algorithm>

#include "exchange/call_timeout.h"
#include "platform/clock.h"

namespace kestrane::owner {

DeadlineWindow window_from(std::chrono::nanoseconds start, std::uint64_t budget_ms) {
  const auto budget = std::chrono::milliseconds(static_cast<std::int64_t>(budget_ms));
  // Every window gets the same kCleanupReserve whatever its budget. Example: a start of 5 s and a
  // budget of 200 give a deadline of 5.2 s.
  return DeadlineWindow{start, start + budget, kCleanupReserve};
}

// A wall clock before the Unix epoch reads as 0.
std::int64_t wall_clock_unix_ms() { return std::max<std::int64_t>(platform::system_time_unix_ms(), 0); }

std::uint64_t elapsed_us(std::chrono::nanoseconds instant) { return exchange::microseconds_since(instant); }

WindowRemaining remaining_window(const DeadlineWindow& window, std::chrono::nanoseconds instant) {
  if (instant < window.start) return WindowRemaining{std::nullopt, true};
  // The deadline instant itself counts as past: with a deadline of 1000 ns, an instant of 1000
  // leaves nothing remaining.
  if (instant >= window.deadline) return WindowRemaining{std::nullopt, false};
  return WindowRemaining{window.deadline - instant, false};
}

DeadlinePhase deadline_phase(const DeadlineWindow& window) {
  const WindowRemaining rest = remaining_window(window, platform::monotonic_now());
  if (rest.remaining) return DeadlinePhase::within;
  return rest.before_start ? DeadlinePhase::before_start : DeadlinePhase::past;
}

}  // namespace kestrane::owner
