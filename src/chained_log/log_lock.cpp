#include "chained_log/log_lock.h"

#include <string>

#include "chained_log/path_text.h"
#include "chained_log/segment_layout.h"
#include "platform/clock.h"
#include "util/lock_file.h"

namespace kestrane::chained_log {

namespace {
constexpr std::chrono::nanoseconds kLockPollInterval = std::chrono::milliseconds(2);
}  // namespace

util::Result<platform::FileHandle> wait_for_log_lock(std::string_view root, std::chrono::nanoseconds timeout) {
  const std::string path = join_path(root, kLogLockName);
  const auto start = platform::monotonic_now();
  for (;;) {
    auto attempt = util::open_lock_file(path);
    if (!attempt) return attempt.error();
    if (attempt->acquired()) return std::move(*attempt->handle);
    if (platform::monotonic_now() - start >= timeout) return util::ErrorCode("MACHINE_LOCK_BUSY");
    platform::sleep_for(kLockPollInterval);
  }
}

}  // namespace kestrane::chained_log
