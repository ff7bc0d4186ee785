// The session clock on placed and driven clocks, and the profile self-check.

#include "owner/session_clock.h"

#include <gtest/gtest.h>

#include <string>

#include "owner/profile_self_check.h"
#include "platform/clock.h"
#include "profile/profile_pins.h"
#include "support/result_code.h"

namespace kestrane::owner {
namespace {

using namespace std::chrono_literals;
namespace hooks = platform::test_hooks;
using test_support::code_of;

// window_from(10s, 100) must equal this value, so the third member, 25 ms, is also what
// window_from derives for a 100 ms budget.
constexpr DeadlineWindow kWindow{10s, 10s + 100ms, 25ms};

TEST(SessionClock, AWindowRunsFromItsStartForTheBudget) {
  // The budget is in milliseconds: 5000 puts the deadline 5 s after the 10 s start, at 15s.
  EXPECT_EQ(window_from(10s, 100), kWindow);
  EXPECT_EQ(window_from(10s, 5000).deadline, 15s);
}

// The window is half-open. Its start counts as inside and its deadline does not. The before_start
// flag tells apart the two ways of having no time left.
TEST(SessionClock, TheTimeLeftExistsOnlyWithinTheWindow) {
  const WindowRemaining before = remaining_window(kWindow, 10s - 1ns);
  EXPECT_FALSE(before.remaining);
  EXPECT_TRUE(before.before_start);
  EXPECT_EQ(remaining_window(kWindow, 10s).remaining, 100ms);
  EXPECT_EQ(remaining_window(kWindow, kWindow.deadline - 1ns).remaining, 1ns);
  const WindowRemaining at_deadline = remaining_window(kWindow, kWindow.deadline);
  EXPECT_FALSE(at_deadline.remaining);
  EXPECT_FALSE(at_deadline.before_start);
  // Even an hour past the deadline, no remaining time comes back.
  EXPECT_FALSE(remaining_window(kWindow, kWindow.deadline + 1h).remaining);
}

TEST(SessionClock, ThePhaseIsReadFromTheDrivenClock) {
  // drive_clock pins the platform clock, so deadline_phase reads the driven value, not real time.
  hooks::drive_clock(10s - 1ns);
  EXPECT_EQ(deadline_phase(kWindow), DeadlinePhase::before_start);
  hooks::drive_clock(10s);
  EXPECT_EQ(deadline_phase(kWindow), DeadlinePhase::within);
  hooks::drive_clock(kWindow.deadline);
  EXPECT_EQ(deadline_phase(kWindow), DeadlinePhase::past);
  hooks::release_clock();
}

TEST(SessionClock, ElapsedTimeIsWholeMicrosecondsAndNeverNegative) {
  // 1999 ns after the start is 1.999 µs, which is truncated to 1, not rounded. A start 2 µs later
  // lies 1 ns in the future, and that elapsed value is clamped to 0.
  hooks::drive_clock(10s + 1999ns);
  EXPECT_EQ(elapsed_us(10s), 1U);
  EXPECT_EQ(elapsed_us(10s + 2us), 0U);
  hooks::release_clock();
}

TEST(SessionClock, TheWallClockIsUnixMillisecondsAndNeverBefore1970) {
  hooks::place_system_time(1'800'000'000'123);
  EXPECT_EQ(wall_clock_unix_ms(), 1'800'000'000'123);
  // A wall clock 5 ms before the Unix epoch reads as 0.
  hooks::place_system_time(-5);
  EXPECT_EQ(wall_clock_unix_ms(), 0);
  hooks::release_system_time();
}

TEST(ProfileSelfCheck, TheBuiltProfileIsThePinnedOne) {
  EXPECT_EQ(code_of(profile_self_check()), "OK");
  const std::string pinned(profile::EXPECTED_PROFILE_SHA256);
  EXPECT_EQ(code_of(check_built_profile_digest(pinned)), "OK");
  std::string other = pinned;
  // Each candidate differs from the pinned digest in one way: its last character changed, one
  // character short, one character long, or empty. Each one must fail the self-check.
  other.back() = other.back() == '0' ? '1' : '0';
  for (const std::string& built : {other, pinned.substr(0, 63), pinned + "0", std::string()}) {
    EXPECT_EQ(code_of(check_built_profile_digest(built)), "PROFILE_SELF_CHECK_FAILED") << built;
  }
}

}  // namespace
}  // namespace kestrane::owner
