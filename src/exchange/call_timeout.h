#pragma once

#include <chrono>
#include <cstdint>

// The time a single connect, send or receive call on the PLC socket may take,
// and the times its record reports. Instants are readings of the platform's
// monotonic clock.
namespace kestrane::exchange {

// The session's window as every PLC call sees it: calls end `close_reserve`
// before `deadline`, so that closing the connection still fits.
struct CallWindow {
  std::chrono::nanoseconds start{};  // the session's start, from which call times count
  std::chrono::nanoseconds deadline{};
  std::chrono::milliseconds close_reserve{};
};

// From `now` to the deadline (zero once it has passed), less the close
// reserve, and zero when that is negative.
std::chrono::nanoseconds call_timeout(std::chrono::nanoseconds now, const CallWindow& window);
// call_timeout as of the monotonic clock's present reading.
std::chrono::nanoseconds call_timeout_now(const CallWindow& window);

// A timeout in whole milliseconds, rounded down; 0 for no time at all. A call
// is made only when this is at least 1.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds timeout);

// Whole microseconds from `start` to the monotonic clock's present reading;
// zero when `start` lies in the future.
std::uint64_t microseconds_since(std::chrono::nanoseconds start);

}  // namespace kestrane::exchange
