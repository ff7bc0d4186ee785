#include "support/machines/process_flags.h"

#include <chrono>
#include <thread>

#include "platform/directory.h"

namespace kestrane::test_support {
namespace {

bool raised(std::string_view path) { return platform::path_attributes_no_follow(path).ok(); }

// In real time, whatever the platform's clock is made to read.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

void wait_for_flag(std::string_view path) {
  while (!raised(path)) pause();
}

bool wait_for_flag(std::string_view path, platform::test_hooks::ChildProcess& maker) {
  while (!raised(path)) {
    // Raised just before the maker ended: it counts.
    if (!maker.running()) return raised(path);
    pause();
  }
  return true;
}

}  // namespace kestrane::test_support
