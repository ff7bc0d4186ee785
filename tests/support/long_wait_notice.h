#pragma once

// A wait without a time limit on another process or thread: how long the other
// takes depends on the machine, so no wait of a test gives up. Yet one that
// goes on long says once, on standard error, what it awaits and from whom, so
// that a test stopped by its runner's timeout shows what held it up. Saying so
// changes no verdict.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kestrane::test_support {

// How long, in real time, a wait goes on before it says what it awaits.
inline constexpr std::chrono::seconds kLongWait{30};

// Held for the length of a wait: once it has been held kLongWait, it prints
// one line naming `awaited` (what, and from whom).
class LongWaitNotice {
 public:
  explicit LongWaitNotice(std::string awaited);
  ~LongWaitNotice();
  LongWaitNotice(const LongWaitNotice&) = delete;
  LongWaitNotice& operator=(const LongWaitNotice&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  // Last, so that it starts once the rest is made.
  std::thread watch_;
};

}  // namespace kestrane::test_support
