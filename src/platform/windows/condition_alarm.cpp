#include "platform/windows/condition_alarm.h"

#include <memory>
#include <utility>

#include "platform/windows/high_resolution_timer.h"
#include "platform/windows/object.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

// A high-resolution timer and a wait of the process's thread pool on it,
// whose callback rings the timed wait the alarm is lent to. The thread pool
// may run that callback after the wait was taken down and its callbacks
// waited for (wine's does, when several threads wait at once), so an alarm
// is never freed once its callback can run: the callback touches the alarm
// alone, and rings only the wait it is lent to at that moment, if any. A late
// ring that reaches the alarm's next wait wakes it early, and that wait sets
// its alarm again. There are as many alarms as timed waits were ever under
// way at once; an idle one is lent again.
class Alarm {
 public:
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // An idle alarm, or a new one, lent to `wait`; none where none can be made.
  static Alarm* lend(ConditionAlarm& wait);

  // Sets it to ring `left` from now; false where it cannot be set.
  bool set(std::chrono::nanoseconds left);

  // Takes it down and makes it idle, once a ring under way has ended: `lock`
  // holds the mutex of the wait's condition, which that ring needs, and
  // holds it again on return.
  void give_back(std::unique_lock<std::mutex>& lock);

 private:
  Alarm() = default;

  static Alarm* take_idle();
  static Alarm* make();
  static void CALLBACK ring(PTP_CALLBACK_INSTANCE instance, void* context, PTP_WAIT pool_wait, TP_WAIT_RESULT result);
  // From now on rings nothing.
  void withdraw(std::unique_lock<std::mutex>& lock);

  Object timer_{make_high_resolution_timer()};
  PTP_WAIT pool_wait_ = nullptr;
  // Guards wait_ and ringing_. A ring holds it only to read them, never
  // while it takes the condition's mutex, which a waiter holds as it takes
  // this one.
  std::mutex mutex_;
  std::condition_variable quiet_;
  ConditionAlarm* wait_ = nullptr;
  // Rings under way that have read wait_.
  int ringing_ = 0;
  // The next idle alarm, while this one is idle.
  Alarm* next_idle_ = nullptr;
};

namespace {

// The idle alarms; never destroyed, as the alarms are not.
struct IdleAlarms {
  std::mutex mutex;
  Alarm* first = nullptr;
};

IdleAlarms& idle_alarms() {
  static auto* const idle = new IdleAlarms();
  return *idle;
}

}  // namespace

Alarm* Alarm::lend(ConditionAlarm& wait) {
  Alarm* alarm = take_idle();
  if (alarm == nullptr) alarm = make();
  if (alarm != nullptr) {
    const std::lock_guard held(alarm->mutex_);
    alarm->wait_ = &wait;
  }
  return alarm;
}

Alarm* Alarm::take_idle() {
  IdleAlarms& idle = idle_alarms();
  const std::lock_guard held(idle.mutex);
  Alarm* const alarm = idle.first;
  if (alarm != nullptr) idle.first = std::exchange(alarm->next_idle_, nullptr);
  return alarm;
}

// Freed here only when its thread-pool wait could not be made, before any
// callback of it can run.
Alarm* Alarm::make() {
  std::unique_ptr<Alarm> alarm(new Alarm());
  if (alarm->timer_.handle == nullptr) return nullptr;
  alarm->pool_wait_ = ::CreateThreadpoolWait(ring, alarm.get(), nullptr);
  return alarm->pool_wait_ != nullptr ? alarm.release() : nullptr;
}

bool Alarm::set(std::chrono::nanoseconds left) {
  if (!set_timer(timer_.handle, left)) return false;
  ::SetThreadpoolWait(pool_wait_, timer_.handle, nullptr);
  return true;
}

void Alarm::give_back(std::unique_lock<std::mutex>& lock) {
  ::SetThreadpoolWait(pool_wait_, nullptr, nullptr);
  ::CancelWaitableTimer(timer_.handle);
  withdraw(lock);
  // Where the thread pool keeps its word, no ring of this wait is left to
  // wake the alarm's next one; where it does not, that ring is harmless.
  ::WaitForThreadpoolWaitCallbacks(pool_wait_, TRUE);
  IdleAlarms& idle = idle_alarms();
  const std::lock_guard held(idle.mutex);
  next_idle_ = std::exchange(idle.first, this);
}

void Alarm::withdraw(std::unique_lock<std::mutex>& lock) {
  std::unique_lock held(mutex_);
  wait_ = nullptr;
  if (ringing_ == 0) return;
  lock.unlock();
  quiet_.wait(held, [this] { return ringing_ == 0; });
  held.unlock();
  lock.lock();
}

void CALLBACK Alarm::ring(PTP_CALLBACK_INSTANCE /*instance*/, void* context, PTP_WAIT /*pool_wait*/,
                          TP_WAIT_RESULT /*result*/) {
  auto& alarm = *static_cast<Alarm*>(context);
  ConditionAlarm* wait = nullptr;
  {
    const std::lock_guard held(alarm.mutex_);
    wait = alarm.wait_;
    if (wait == nullptr) return;
    ++alarm.ringing_;
  }
  wait->ring();
  const std::lock_guard held(alarm.mutex_);
  if (--alarm.ringing_ == 0) alarm.quiet_.notify_all();
}

ConditionAlarm::~ConditionAlarm() {
  if (alarm_ != nullptr) alarm_->give_back(lock_);
}

bool ConditionAlarm::set(std::chrono::nanoseconds left) {
  if (alarm_ == nullptr) alarm_ = Alarm::lend(*this);
  if (alarm_ == nullptr || !alarm_->set(left)) return false;
  armed_ = true;
  return true;
}

void ConditionAlarm::ring() {
  const std::lock_guard held(mutex_);
  armed_ = false;
  condition_.notify_all();
}

}  // namespace kestrane::platform::backend
