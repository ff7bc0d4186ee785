#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrane::platform::backend {

class Alarm;

// The alarm of one timed wait on a condition. Once set, it notifies the
// condition when its time is up, holding the condition's mutex, so that the
// notice cannot fall between the waiter's look at its state and its wait. It
// is taken down when it ends, however the wait ends. Made, set and read with
// the mutex held by `lock`, which holds it again when it ends.
class ConditionAlarm {
 public:
  ConditionAlarm(std::condition_variable& condition, std::unique_lock<std::mutex>& lock)
      : condition_(condition), mutex_(*lock.mutex()), lock_(lock) {}
  ConditionAlarm(const ConditionAlarm&) = delete;
  ConditionAlarm& operator=(const ConditionAlarm&) = delete;
  ~ConditionAlarm();

  // Sets it to ring `left` from now; false where it cannot be set.
  bool set(std::chrono::nanoseconds left);
  // Set and not rung since.
  bool armed() const { return armed_; }

 private:
  friend class Alarm;
  // Called by the alarm lent to it, without the mutex.
  void ring();

  std::condition_variable& condition_;
  std::mutex& mutex_;
  std::unique_lock<std::mutex>& lock_;
  // Lent when first set: a wait that ends before that needs none.
  Alarm* alarm_ = nullptr;
  bool armed_ = false;
};

}  // namespace kestrane::platform::backend
