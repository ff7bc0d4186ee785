#pragma once

// A wait without a time limit on another process or thread: how long the other
// takes depends on the machine, so no wait of a test gives up. Yet one that
// goes on long says once, on standard error, what it awaits and from whom, so
// that a test stopped by its runner's timeout shows what held it up. Saying so
// changes no verdict.

#include <chrono>
#include <list>
#include <string>

namespace kestrane::test_support {

// How long, in real time, a wait goes on before it says what it awaits.
inline constexpr std::chrono::seconds kLongWait{30};

struct AwaitedThing {
  std::chrono::steady_clock::time_point due;
  std::string what;
  bool said = false;
};

// Held for the length of a wait: once it has been held kLongWait, one line
// names `awaited` (what, and from whom). Cheap enough for every receive of a
// benchmark's peer: one thread of the process watches every wait held.
class LongWaitNotice {
 public:
  explicit LongWaitNotice(std::string awaited);
  ~LongWaitNotice();
  LongWaitNotice(const LongWaitNotice&) = delete;
  LongWaitNotice& operator=(const LongWaitNotice&) = delete;

 private:
  std::list<AwaitedThing>::iterator held_;
};

}  // namespace kestrane::test_support
