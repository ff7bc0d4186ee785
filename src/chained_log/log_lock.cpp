/*
 * Waits for a segmented log's lock file by polling every 2 ms until an attempt acquires it, an
 * attempt fails, or the timeout passes.
 */
#include "chained_log/log_lock.h"

#include <optional>
#include <string>
#include <utility>

#include "chained_log/codes.h"
#include "chained_log/segment_layout.h"
#include "guards/deadline_poll.h"
#include "guards/lock_file.h"
#include "util/path_text.h"

namespace kestrane::chained_log {

namespace {
constexpr std::chrono::nanoseconds kLockPollInterval = std::chrono::milliseconds(2);
}  // namespace

util::Result<platform::FileHandle> wait_for_log_lock(std::string_view root, std::chrono::nanoseconds timeout) {
  const std::string path = util::join_path(root, kLogLockName);
  std::optional<util::Result<platform::FileHandle>> outcome;
  const bool settled = guards::poll_until_deadline(timeout, kLockPollInterval, [&] {
    auto attempt = guards::open_lock_file(path);
    // A failure is stored so the poll stops and returns it; an attempt that finds the lock held
    // stores nothing, so polling goes on.
    if (!attempt) {
      outcome.emplace(attempt.error());
    } else if (attempt->acquired()) {
      outcome.emplace(std::move(*attempt->handle));
    }
    return outcome.has_value();
  });
  if (!settled) return codes::MACHINE_LOCK_BUSY;
  return std::move(*outcome);
}

}  // namespace kestrane::chained_log
