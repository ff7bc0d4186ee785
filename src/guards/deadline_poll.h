#pragma once

#include <chrono>
#include <functional>

namespace kestrane::guards {

// Calls `attempt` at once and then again every `interval` until it reports
// that it is done, for as long as `timeout` has not passed since the first
// call; the last attempt is the first one made once it has passed. True when
// an attempt was done, false when time ran out first. The time is the
// platform's monotonic clock, which test builds can drive.
bool poll_until_deadline(std::chrono::nanoseconds timeout, std::chrono::nanoseconds interval,
                         const std::function<bool()>& attempt);

}  // namespace kestrane::guards
