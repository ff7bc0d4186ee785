/*
 * Checks that fault injection and the driven clock keep exact counts when several threads call
 * into them at once. Each test starts kThreads threads through run_threads and reads its counters
 * only after all have been joined.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/random.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 4;
constexpr int kCallsEach = 200;

// Each thread runs its own copy of body. Every thread is joined before this returns, so no thread
// is still running when the caller reads shared counters.
template <typename Body>
void run_threads(Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body);
  for (auto& thread : threads) thread.join();
}

TEST(FaultInjectionThreads, EveryCallOfEveryThreadIsCountedAndThePlannedOneFailsOnce) {
  faults::reset();
  // Four threads of 200 calls make 800 random calls, so the planned call number 123 is always
  // reached, and exactly one of the 800 must fail.
  faults::fail_call(FaultKind::random, 123, win_error::general_failure);
  std::atomic<int> failures{0};
  run_threads([&] {
    std::array<std::uint8_t, 4> buffer{};
    for (int i = 0; i < kCallsEach; ++i) {
      if (!random_bytes(buffer)) failures.fetch_add(1);
    }
  });
  EXPECT_EQ(faults::calls(FaultKind::random), std::uint64_t{kThreads * kCallsEach});
  EXPECT_EQ(failures.load(), 1);
  faults::reset();
}

TEST(ClockThreads, ADrivenClockAddsUpTheSleepsOfEveryThread) {
  test_hooks::drive_clock(0ns);
  run_threads([] {
    for (int i = 0; i < kCallsEach; ++i) {
      sleep_for(1ms);
      EXPECT_GE(monotonic_now(), 1ms);
    }
  });
  // Four threads each sleep 1ms 200 times on a clock driven from zero, so it must end at exactly
  // 800ms. A sleep lost to a race would leave it short.
  EXPECT_EQ(monotonic_now(), std::chrono::milliseconds(kThreads * kCallsEach));
  test_hooks::release_clock();
}

}  // namespace
}  // namespace kestrane::platform
