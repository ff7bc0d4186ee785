#pragma once

#include <utility>

#include "platform/posix/descriptor.h"
#include "util/result.h"

// A child's descendants ended with it, as a job with kill-on-close ends them
// on Windows: the next process this thread starts is the first process of a
// PID namespace of its own. Whenever that process ends, by itself or killed,
// the kernel kills every other process in its namespace, and reports its end
// to its parent only once they are all gone; a process cannot leave its PID
// namespace, so none escapes by starting a session of its own or by being
// re-parented (a double fork re-parents to the namespace's first process).
// Making the namespace takes the privilege the elevated helper runs with.
namespace kestrane::platform::posix {

class ChildPidNamespace {
 public:
  // Makes the namespace the next child of this thread starts in.
  static util::Result<ChildPidNamespace> prepare();

  // Children this thread starts after this go where they went before;
  // nothing else of this process ever changes namespace.
  util::Result<void> restore();

 private:
  explicit ChildPidNamespace(Descriptor previous) : previous_(std::move(previous)) {}

  Descriptor previous_;
};

}  // namespace kestrane::platform::posix
