/*
 * Tests poll_until_deadline on a driven clock. The poll helper starts the clock at 1000 ms, counts
 * attempts through the predicate, and measures how far the clock moved while polling. The results
 * show an attempt made at once, then one every interval. An attempt made exactly at the deadline
 * still counts.
 */
#include "guards/deadline_poll.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"

namespace kestrane::guards {
namespace {

using std::chrono::milliseconds;
namespace clock_hooks = platform::test_hooks;

// Runs the poll on a driven clock; `done_on` is the attempt that succeeds (0: none).
struct PollRun {
  bool done = false;
  int attempts = 0;
  std::chrono::nanoseconds waited{};
};

PollRun poll(milliseconds timeout, milliseconds interval, int done_on) {
  // On the driven clock each wait advances time exactly, so waited is a whole number of intervals.
  clock_hooks::drive_clock(milliseconds(1000));
  PollRun run;
  // The predicate succeeds on attempt done_on. With 0 it never does, since attempts are counted
  // from 1.
  run.done = poll_until_deadline(timeout, interval, [&] { return ++run.attempts == done_on; });
  run.waited = platform::monotonic_now() - milliseconds(1000);
  clock_hooks::release_clock();
  return run;
}

TEST(DeadlinePoll, TriesAtOnceThenEveryIntervalUntilTheDeadlineHasPassed) {
  const PollRun at_once = poll(milliseconds(10), milliseconds(2), 1);
  EXPECT_TRUE(at_once.done);
  EXPECT_EQ(at_once.attempts, 1);
  EXPECT_EQ(at_once.waited, milliseconds(0));

  const PollRun third = poll(milliseconds(10), milliseconds(2), 3);
  EXPECT_TRUE(third.done);
  EXPECT_EQ(third.attempts, 3);
  // Attempts at 0, 2 and 4 ms mean two intervals were waited.
  EXPECT_EQ(third.waited, milliseconds(4));

  // Attempts at 0, 2, 4, 6, 8 and 10 ms: the one made as the deadline is reached still counts.
  const PollRun last = poll(milliseconds(10), milliseconds(2), 6);
  EXPECT_TRUE(last.done);
  EXPECT_EQ(last.attempts, 6);

  const PollRun never = poll(milliseconds(10), milliseconds(2), 0);
  EXPECT_FALSE(never.done);
  // Six attempts, at 0 through 10 ms, with the clock stopping at the deadline.
  EXPECT_EQ(never.attempts, 6);
  EXPECT_EQ(never.waited, milliseconds(10));

  const PollRun no_time = poll(milliseconds(0), milliseconds(2), 0);
  EXPECT_FALSE(no_time.done);
  // With a zero timeout only the immediate attempt is made.
  EXPECT_EQ(no_time.attempts, 1);
}

}  // namespace
}  // namespace kestrane::guards
