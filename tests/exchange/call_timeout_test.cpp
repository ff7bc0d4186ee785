#include "exchange/call_timeout.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"

namespace kestrane::exchange {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(CallTimeout, IsTheTimeToTheDeadlineLessTheCloseReserve) {
  const CallWindow window{10s, 10s + 100ms, 25ms};
  struct Case {
    nanoseconds now;
    nanoseconds timeout;
    std::uint64_t whole_ms;
  };
  const std::vector<Case> cases = {
      {10s, 75ms, 75},                         // the whole window less the reserve
      {10s - 1h, 1h + 75ms, 3'600'075},        // before the start still counts to the deadline
      {10s + 74ms, 1ms, 1},                    // the last whole millisecond
      {10s + 74ms + 100'001ns, 899'999ns, 0},  // less than one: no call
      {10s + 75ms, 0ns, 0},                    // the reserve begins
      {10s + 90ms, 0ns, 0},                    // inside the reserve: never negative
      {10s + 100ms, 0ns, 0},                   // the deadline
      {10s + 1h, 0ns, 0},                      // long past it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.count());
    EXPECT_EQ(call_timeout(c.now, window), c.timeout);
    EXPECT_EQ(whole_milliseconds(call_timeout(c.now, window)), c.whole_ms);
  }
}

TEST(CallTimeout, WholeMillisecondsRoundDown) {
  EXPECT_EQ(whole_milliseconds(999'999ns), 0u);
  EXPECT_EQ(whole_milliseconds(1ms), 1u);
  EXPECT_EQ(whole_milliseconds(2s + 999'999ns), 2000u);
  EXPECT_EQ(whole_milliseconds(-1ms), 0u);
}

TEST(CallTimeout, CallTimesCountFromTheSessionStartAndNeverGoBelowZero) {
  platform::test_hooks::drive_clock(50s);
  EXPECT_EQ(microseconds_since(50s - 1234'567ns), 1234u);
  EXPECT_EQ(microseconds_since(50s), 0u);
  EXPECT_EQ(microseconds_since(51s), 0u);  // a start in the future
  EXPECT_EQ(call_timeout_now(CallWindow{50s, 50s + 40ms, 25ms}), 15ms);
  platform::test_hooks::release_clock();
}

}  // namespace
}  // namespace kestrane::exchange
