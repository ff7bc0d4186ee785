#include <gtest/gtest.h>
#include <sched.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/random.h"
#include "platform/windows_numbers.h"
#include "support/child_bodies.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;

TEST(Clock, MonotonicClockAdvancesAcrossASleep) {
  const auto start = monotonic_now();
  sleep_for(2ms);
  EXPECT_GE(monotonic_now() - start, 2ms);
}

// A machine that was suspended for a day: its boot-time clock is a day ahead
// of the clock that stopped meanwhile (CLOCK_MONOTONIC). A time namespace
// sets exactly that lead for the processes started in it.
constexpr std::chrono::hours kSuspended{24};
constexpr int kTimeNamespaceRefused = 77;

std::chrono::nanoseconds clock_that_stops_in_suspend() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

KESTRANE_CHILD_BODY(monotonic_clock_counts_the_suspend) {
  // Read second, the platform's clock is at least a day ahead.
  const auto stopped = clock_that_stops_in_suspend();
  const auto lead = monotonic_now() - stopped;
  return lead >= kSuspended ? 0 : 1;
}

KESTRANE_CHILD_BODY(after_a_suspend_of_a_day) {
  if (::unshare(CLONE_NEWTIME) != 0) return kTimeNamespaceRefused;
  std::ofstream offsets("/proc/self/timens_offsets");
  offsets << "boottime " << std::chrono::seconds(kSuspended).count() << " 0\n" << std::flush;
  if (!offsets) return kTimeNamespaceRefused;
  return test_hooks::run_in_child_process(monotonic_clock_counts_the_suspend);
}

TEST(Clock, MonotonicClockCountsTheTimeTheMachineWasSuspended) {
  const int code = test_hooks::run_in_child_process(after_a_suspend_of_a_day);
  if (code == kTimeNamespaceRefused) GTEST_SKIP() << "this system makes no time namespace for the test";
  EXPECT_EQ(code, 0) << "a deadline would move by the length of a suspend";
}

TEST(Clock, ADrivenClockMovesOnlyWhenDrivenOrSlept) {
  test_hooks::drive_clock(5s);
  EXPECT_EQ(monotonic_now(), 5s);
  const auto real_start = std::chrono::steady_clock::now();
  sleep_for(1h);  // returns at once, the clock an hour on
  // Only a sleep taken for real comes near the hour, however slow the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 1h);
  EXPECT_EQ(monotonic_now(), 5s + 1h);
  test_hooks::advance_clock(1ns);
  EXPECT_EQ(monotonic_now(), 5s + 1h + 1ns);
  sleep_for(-1s);  // never backwards
  EXPECT_EQ(monotonic_now(), 5s + 1h + 1ns);
  test_hooks::release_clock();
  const auto start = monotonic_now();
  sleep_for(1ms);  // a real sleep again
  EXPECT_GE(monotonic_now() - start, 1ms);
}

// A held clock is for a test that awaits another process: the clock's
// deadlines stay where they are however long that one takes, yet every sleep
// and timed wait still takes its real time, giving the other process its turn.
TEST(Clock, AHeldClockStandsStillWhileSleepsAndWaitsTakeTheirRealTime) {
  test_hooks::hold_clock();
  const auto held = monotonic_now();
  const auto real_start = std::chrono::steady_clock::now();
  sleep_for(2ms);
  std::mutex mutex;
  std::condition_variable never_signalled;
  std::unique_lock lock(mutex);
  EXPECT_FALSE(wait_for_condition(never_signalled, lock, 2ms, [] { return false; }));
  EXPECT_GE(std::chrono::steady_clock::now() - real_start, 4ms);
  EXPECT_EQ(monotonic_now(), held);
  test_hooks::advance_clock(1s);
  EXPECT_EQ(monotonic_now(), held + 1s);
  // Driven, it no longer holds: a sleep moves it at once.
  test_hooks::drive_clock(5s);
  sleep_for(1h);
  EXPECT_EQ(monotonic_now(), 5s + 1h);
  test_hooks::release_clock();
}

KESTRANE_CHILD_BODY(clock_held_from_the_start) {
  if (::setenv(std::string(test_hooks::kHoldClockVariable).c_str(), "1", 1) != 0) return 10;
  const auto held = monotonic_now();
  sleep_for(2ms);
  return monotonic_now() == held ? 0 : 1;
}

TEST(Clock, AProgramStartedWithTheHoldVariableStartsWithItsClockHeld) {
  EXPECT_EQ(test_hooks::run_in_child_process(clock_held_from_the_start), 0);
}

TEST(Clock, SystemTimeIsUnixMilliseconds) {
  constexpr std::int64_t year_2020_ms = 1'577'836'800'000;
  constexpr std::int64_t year_2200_ms = 7'258'118'400'000;
  const std::int64_t now = system_time_unix_ms();
  EXPECT_GT(now, year_2020_ms);
  EXPECT_LT(now, year_2200_ms);
}

// Moves this child's run `arguments[0]` seconds on, as a test run's
// environment does, then reads the system clock between two readings of the
// standard one: 0 when it reads exactly that far from them.
KESTRANE_CHILD_BODY(read_clock_moved_on) {
  const std::string& seconds = arguments.at(0);
  if (::setenv("KESTRANE_TEST_SYSTEM_CLOCK_AHEAD_SECONDS", seconds.c_str(), 1) != 0) return 10;
  const auto standard_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t ahead_ms = std::stoll(seconds) * 1000;
  const std::int64_t before = standard_ms();
  const std::int64_t ours = system_time_unix_ms();
  const std::int64_t after = standard_ms();
  return before + ahead_ms <= ours && ours <= after + ahead_ms ? 0 : 1;
}

TEST(Clock, ATestRunMovedToAnotherDayReadsTheSystemClockThere) {
  constexpr const char* kTwentyYears = "631139040";
  EXPECT_EQ(test_hooks::run_in_child_process(read_clock_moved_on, {kTwentyYears}), 0);
  EXPECT_EQ(test_hooks::run_in_child_process(read_clock_moved_on, {"-86400"}), 0) << "a day back";
  // A day it cannot read is no day to run on: the child stops at its first reading.
  EXPECT_EQ(test_hooks::run_in_child_process(read_clock_moved_on, {"20 years"}), -1);
}

// Places this child's run at the instant `arguments[0]` (milliseconds), as a
// test run's environment does: 0 when the system clock reads exactly that,
// and still does after a real sleep.
KESTRANE_CHILD_BODY(read_clock_standing) {
  const std::string& instant = arguments.at(0);
  if (::setenv("KESTRANE_TEST_SYSTEM_CLOCK_AT_UNIX_MS", instant.c_str(), 1) != 0) return 10;
  const std::int64_t first = system_time_unix_ms();
  sleep_for(2ms);
  return first == std::stoll(instant) && system_time_unix_ms() == first ? 0 : 1;
}

TEST(Clock, ATestRunPlacedAtAnInstantFindsTheSystemClockStandingThere) {
  EXPECT_EQ(test_hooks::run_in_child_process(read_clock_standing, {"1800000000123"}), 0);
  EXPECT_EQ(test_hooks::run_in_child_process(read_clock_standing, {"-1"}), 0) << "before 1970";
  // An instant it cannot read is no time to run at: the child stops at its first reading.
  EXPECT_EQ(test_hooks::run_in_child_process(read_clock_standing, {"1800000000.5"}), -1);
}

TEST(Clock, APlacedSystemTimeHoldsUntilReleased) {
  test_hooks::place_system_time(-1);
  EXPECT_EQ(system_time_unix_ms(), -1);
  test_hooks::place_system_time(1'800'000'000'000);
  sleep_for(1ms);
  EXPECT_EQ(system_time_unix_ms(), 1'800'000'000'000);
  test_hooks::release_system_time();
  EXPECT_LT(system_time_unix_ms(), 7'258'118'400'000);
}

TEST(Random, FillsTheBufferWithFreshBytes) {
  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  ASSERT_TRUE(random_bytes(first));
  ASSERT_TRUE(random_bytes(second));
  EXPECT_NE(first, second);
  EXPECT_NE(first, (std::array<std::uint8_t, 32>{}));
  EXPECT_TRUE(random_bytes(std::span<std::uint8_t>()));
}

TEST(Random, CanBeFailed) {
  faults::reset();
  faults::fail_call(FaultKind::random, 1, win_error::general_failure);
  std::array<std::uint8_t, 16> buffer{};
  const auto drawn = random_bytes(buffer);
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error().code, "PLATFORM_CALL_FAILED");
  EXPECT_EQ(drawn.error().os_error, win_error::general_failure);
  faults::reset();
}

}  // namespace
}  // namespace kestrane::platform
