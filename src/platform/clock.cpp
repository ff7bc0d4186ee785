#include "platform/clock.h"

#include "platform/backend.h"

#ifdef KESTRANE_TEST_HOOKS
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#endif

namespace kestrane::platform {

#ifdef KESTRANE_TEST_HOOKS
namespace {

struct DrivenClock {
  // Held from the start when the process was started so (kHoldClockVariable).
  DrivenClock() {
    if (std::getenv(std::string(test_hooks::kHoldClockVariable).c_str()) != nullptr) {
      now = backend::monotonic_now();
      held = true;
    }
  }

  std::mutex mutex;
  std::optional<std::chrono::nanoseconds> now;
  // Sleeps and timed waits take their real time and leave `now` where it is.
  bool held = false;
};

DrivenClock& driven() {
  static DrivenClock instance;
  return instance;
}

std::atomic<bool> system_time_placed{false};
std::atomic<std::int64_t> placed_system_time{0};

constexpr std::int64_t kTenThousandYearsSeconds = 10'000LL * 366 * 24 * 3600;

// The whole number the environment variable `name` holds, inherited by child
// processes as the drives root is; none when it is not set. A value that is
// not a whole number within `largest` either way stops the process: the run
// would not be at the time it asked for.
std::optional<std::int64_t> whole_number_from_environment(const char* name, std::int64_t largest) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
  if (error != std::errc() || end != view.data() + view.size() || number < -largest || number > largest) {
    std::fprintf(stderr, "%s: not a whole number within 10,000 years\n", name);
    std::abort();
  }
  return number;
}

// How far ahead of the system's own time every process of a test run reads
// the system clock: KESTRANE_TEST_SYSTEM_CLOCK_AHEAD_SECONDS. A run moved
// years on shows today whatever a date would break then.
std::int64_t system_clock_ahead_ms() {
  static const std::int64_t ahead_ms =
      whole_number_from_environment("KESTRANE_TEST_SYSTEM_CLOCK_AHEAD_SECONDS", kTenThousandYearsSeconds).value_or(0) *
      1000;
  return ahead_ms;
}

// The instant at which every process of a test run finds the system clock
// standing, KESTRANE_TEST_SYSTEM_CLOCK_AT_UNIX_MS: programs run one after
// another then meet a time limit at the millisecond the test chose, however
// long each took to start.
const std::optional<std::int64_t>& system_clock_stands_at_ms() {
  static const std::optional<std::int64_t> at_ms =
      whole_number_from_environment("KESTRANE_TEST_SYSTEM_CLOCK_AT_UNIX_MS", kTenThousandYearsSeconds * 1000);
  return at_ms;
}

// The driven clock's reading after moving it on by `step`; none while the
// system's clock is in force.
std::optional<std::chrono::nanoseconds> driven_reading(std::chrono::nanoseconds step) {
  DrivenClock& clock = driven();
  std::lock_guard lock(clock.mutex);
  if (!clock.now) return std::nullopt;
  *clock.now += step;
  return clock.now;
}

// Whether a driven clock took a sleep or an unready wait of `step`, moving on
// by it; a held clock takes none, which then takes its real time.
bool driven_took(std::chrono::nanoseconds step) {
  DrivenClock& clock = driven();
  std::lock_guard lock(clock.mutex);
  if (!clock.now || clock.held) return false;
  *clock.now += step;
  return true;
}

}  // namespace

namespace test_hooks {

void drive_clock(std::chrono::nanoseconds now) {
  DrivenClock& clock = driven();
  std::lock_guard lock(clock.mutex);
  clock.now = now;
  clock.held = false;
}

void advance_clock(std::chrono::nanoseconds step) { driven_reading(step); }

void release_clock() {
  DrivenClock& clock = driven();
  std::lock_guard lock(clock.mutex);
  clock.now.reset();
  clock.held = false;
}

void hold_clock() {
  DrivenClock& clock = driven();
  std::lock_guard lock(clock.mutex);
  if (!clock.now) clock.now = backend::monotonic_now();
  clock.held = true;
}

void place_system_time(std::int64_t unix_ms) {
  placed_system_time = unix_ms;
  system_time_placed = true;
}

void release_system_time() { system_time_placed = false; }

}  // namespace test_hooks
#endif

std::chrono::nanoseconds monotonic_now() {
#ifdef KESTRANE_TEST_HOOKS
  if (const auto now = driven_reading(std::chrono::nanoseconds::zero())) return *now;
#endif
  return backend::monotonic_now();
}

std::int64_t system_time_unix_ms() {
#ifdef KESTRANE_TEST_HOOKS
  if (system_time_placed) return placed_system_time;
  if (const auto& stands_at = system_clock_stands_at_ms()) return *stands_at;
  return backend::system_time_unix_ms() + system_clock_ahead_ms();
#else
  return backend::system_time_unix_ms();
#endif
}

void sleep_for(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
#ifdef KESTRANE_TEST_HOOKS
  if (driven_took(duration)) return;
#endif
  backend::sleep_for(duration);
}

bool wait_for_condition(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                        std::chrono::nanoseconds duration, const std::function<bool()>& ready) {
  if (duration <= std::chrono::nanoseconds::zero()) return ready();
  if (backend::wait_for_condition(condition, lock, duration, ready)) return true;
#ifdef KESTRANE_TEST_HOOKS
  driven_took(duration);
#endif
  return false;
}

}  // namespace kestrane::platform
