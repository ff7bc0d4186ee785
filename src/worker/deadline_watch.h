#pragma once

#include <chrono>
#include <optional>

// What the command channel's waits ask of the open session: while the main
// thread waits for a command or for the writer's acknowledgement, the session's
// deadline watchdog keeps running, and no single wait outlasts the time left
// before the session's cleanup reserve. The command loop adapts its session to
// this; the waits reach nothing else of it.
namespace kestrane::worker {

class DeadlineWatch {
 public:
  // Runs the session's deadline watchdog, which may fence the session or
  // clean it up. Reports nothing.
  virtual void watch_deadline() = 0;
  // The time left before the session's cleanup reserve, never zero; none when
  // no deadline runs (none set, already expired, or its socket closed for
  // good). No side effects.
  virtual std::optional<std::chrono::nanoseconds> remaining_before_reserve() const = 0;

 protected:
  DeadlineWatch() = default;
  DeadlineWatch(const DeadlineWatch&) = default;
  DeadlineWatch& operator=(const DeadlineWatch&) = default;
  ~DeadlineWatch() = default;
};

// Without a session (nullptr) nothing runs and none comes back; with one its
// watchdog runs, then the time left before its reserve is returned.
std::optional<std::chrono::nanoseconds> watch_session_deadline(DeadlineWatch* session);

}  // namespace kestrane::worker
