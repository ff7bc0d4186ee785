#include "support/long_wait_notice.h"

#include <cstdio>
#include <utility>

namespace kestrane::test_support {

LongWaitNotice::LongWaitNotice(std::string awaited)
    : watch_([this, awaited = std::move(awaited)] {
        std::unique_lock lock(mutex_);
        if (ended_.wait_for(lock, kLongWait, [this] { return over_; })) return;
        std::fprintf(stderr, "still waiting after %llds for %s\n", static_cast<long long>(kLongWait.count()),
                     awaited.c_str());
      }) {}

LongWaitNotice::~LongWaitNotice() {
  {
    const std::lock_guard lock(mutex_);
    over_ = true;
  }
  ended_.notify_one();
  watch_.join();
}

}  // namespace kestrane::test_support
