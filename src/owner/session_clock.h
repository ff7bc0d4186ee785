#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// The session's two clocks. Deadlines run on the platform's monotonic clock,
// whose instants are durations from a fixed point; times written into records
// come from the system clock in Unix milliseconds. Test builds drive both.
namespace kestrane::owner {

// The last part of every window, kept free for closing the PLC connection.
inline constexpr std::chrono::nanoseconds kCleanupReserve = std::chrono::milliseconds(25);

// A session's time: from the moment its open began to that moment plus the
// manifest's budget. `deadline` is never before `start`.
struct DeadlineWindow {
  std::chrono::nanoseconds start{};
  std::chrono::nanoseconds deadline{};
  std::chrono::nanoseconds reserve = kCleanupReserve;

  friend bool operator==(const DeadlineWindow&, const DeadlineWindow&) = default;
};

// The window of a validated budget (1 to 5,000 ms) that starts at `start`.
DeadlineWindow window_from(std::chrono::nanoseconds start, std::uint64_t budget_ms);

// The system clock in Unix milliseconds; 0 before 1970.
std::int64_t wall_clock_unix_ms();

// Whole microseconds from `instant` to the present; 0 when it lies ahead.
// (Monotonic instants span under 2^63 ns, so 64 bits hold every answer.)
std::uint64_t elapsed_us(std::chrono::nanoseconds instant);

// The time from `instant` to the deadline while it lies within the window;
// outside it none, and whether it lies before the start.
struct WindowRemaining {
  std::optional<std::chrono::nanoseconds> remaining;
  bool before_start = false;
};
WindowRemaining remaining_window(const DeadlineWindow& window, std::chrono::nanoseconds instant);

enum class DeadlinePhase : std::uint8_t { past = 0, before_start = 1, within = 2 };
// Where the present lies against the window, read from the clock once.
DeadlinePhase deadline_phase(const DeadlineWindow& window);

}  // namespace kestrane::owner
