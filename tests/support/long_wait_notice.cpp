#include "support/long_wait_notice.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrane::test_support {
namespace {

// Every wait of the process that is held, oldest first, and the one thread
// that says what a wait awaits once it is kLongWait old. The thread is never
// joined: it sleeps until the process ends, which it never holds up.
class Watcher {
 public:
  Watcher() {
    std::thread([this] { watch(); }).detach();
  }

  std::list<AwaitedThing>::iterator hold(std::string what) {
    const std::lock_guard lock(mutex_);
    // The watcher sleeps untimed only while no wait is left unsaid; a new one
    // is due after all the others, so only then need it wake.
    const bool idle = std::all_of(waits_.begin(), waits_.end(), [](const AwaitedThing& w) { return w.said; });
    waits_.push_back({std::chrono::steady_clock::now() + kLongWait, std::move(what)});
    if (idle) changed_.notify_one();
    return std::prev(waits_.end());
  }

  // A watcher asleep until the let-go wait's due time wakes then and finds the next.
  void let_go(std::list<AwaitedThing>::iterator wait) {
    const std::lock_guard lock(mutex_);
    waits_.erase(wait);
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto next = std::find_if(waits_.begin(), waits_.end(), [](const AwaitedThing& w) { return !w.said; });
      if (next == waits_.end()) {
        changed_.wait(lock);
      } else if (const auto due = next->due; std::chrono::steady_clock::now() < due) {
        // A copy: the wait reads its end again once awake, when the wait
        // that ends then may be gone.
        changed_.wait_until(lock, due);
      } else {
        std::fprintf(stderr, "still waiting after %llds for %s\n", static_cast<long long>(kLongWait.count()),
                     next->what.c_str());
        next->said = true;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<AwaitedThing> waits_;
};

// Made on first use and never destroyed, as its thread outlives every wait.
Watcher& watcher() {
  static Watcher* const instance = new Watcher();
  return *instance;
}

}  // namespace

LongWaitNotice::LongWaitNotice(std::string awaited) : held_(watcher().hold(std::move(awaited))) {}

LongWaitNotice::~LongWaitNotice() { watcher().let_go(held_); }

}  // namespace kestrane::test_support
