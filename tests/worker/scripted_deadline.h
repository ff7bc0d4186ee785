#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "worker/deadline_watch.h"

namespace kestrane::worker {

// A session's deadline as its watchdog keeps it, on the platform's clock: it
// fires once, when the clock reads before `start`, at or past `deadline`, or
// 25 ms or less before it, and reports the time left before those 25 ms. It
// records when it was watched and when it fired; `on_fire` stands for what the
// session does then (a fence, a cleanup), which takes time of its own.
class ScriptedDeadline final : public DeadlineWatch {
 public:
  static constexpr std::chrono::nanoseconds kReserve = std::chrono::milliseconds(25);

  ScriptedDeadline(std::chrono::nanoseconds start, std::chrono::nanoseconds deadline)
      : start_(start), deadline_(deadline) {}

  void watch_deadline() override {
    const auto now = platform::monotonic_now();
    watched_at.push_back(now);
    if (fired_at || !due(now)) return;
    fired_at = now;
    if (on_fire) on_fire();
  }

  std::optional<std::chrono::nanoseconds> remaining_before_reserve() const override {
    const auto now = platform::monotonic_now();
    if (fired_at || due(now)) return std::nullopt;
    return deadline_ - now - kReserve;
  }

  std::vector<std::chrono::nanoseconds> watched_at;
  std::optional<std::chrono::nanoseconds> fired_at;
  std::function<void()> on_fire;

 private:
  bool due(std::chrono::nanoseconds now) const { return now < start_ || deadline_ - now <= kReserve; }

  std::chrono::nanoseconds start_;
  std::chrono::nanoseconds deadline_;
};

}  // namespace kestrane::worker
