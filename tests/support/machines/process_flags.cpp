/*
 * Polls for a flag path every millisecond with no time limit, under a notice naming what is
 * awaited; the wait on a child also stops, with a failure, once that child has ended without
 * raising the flag.
 */
#include "support/machines/process_flags.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/directory.h"
#include "support/long_wait_notice.h"

namespace kestrane::test_support {
namespace {

// A flag counts as raised when anything at all stands at the path, checked without following
// links; only whether the attribute query succeeds matters.
bool raised(std::string_view path) { return platform::path_attributes_no_follow(path).ok(); }

// In real time, whatever the platform's clock is made to read.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

std::string flag_made_by(std::string_view path, std::string_view maker) {
  return "the flag " + std::string(path) + ", which " + std::string(maker) + " is to make";
}

}  // namespace

void wait_for_flag_from_parent(std::string_view path) {
  const LongWaitNotice notice(flag_made_by(path, "the parent process"));
  while (!raised(path)) pause();
}

::testing::AssertionResult wait_for_flag(std::string_view path, platform::test_hooks::ChildProcess& maker) {
  const LongWaitNotice notice(flag_made_by(path, "a child process of this test"));
  while (!raised(path)) {
    // Raised just before the maker ended: it counts.
    if (!maker.running() && !raised(path)) {
      return ::testing::AssertionFailure()
             << "awaited " << path << ", yet the child process that was to make it ended without it";
    }
    pause();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kestrane::test_support
