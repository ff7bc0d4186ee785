/*
 * Runs an open session's deadline watchdog, then gives its time left before the cleanup reserve.
 */
#include "worker/deadline_watch.h"

namespace kestrane::worker {

std::optional<std::chrono::nanoseconds> watch_session_deadline(DeadlineWatch* session) {
  if (session == nullptr) return std::nullopt;
  session->watch_deadline();
  return session->remaining_before_reserve();
}

}  // namespace kestrane::worker
