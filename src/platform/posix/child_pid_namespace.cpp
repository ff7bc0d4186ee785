/*
 * Starts this thread's next children in a new PID namespace and then returns to the old one:
 * prepare keeps a descriptor of the namespace children used before, and restore re-enters it.
 */
#include "platform/posix/child_pid_namespace.h"

#include <fcntl.h>
#include <sched.h>

#include <utility>

namespace kestrane::platform::posix {

util::Result<ChildPidNamespace> ChildPidNamespace::prepare() {
  // Opened before unshare, as afterwards this names the new namespace.
  Descriptor previous(::open("/proc/thread-self/ns/pid_for_children", O_RDONLY | O_CLOEXEC));
  if (previous.get() < 0) return errno_failure(ErrnoContext::object);
  if (::unshare(CLONE_NEWPID) != 0) return errno_failure(ErrnoContext::object);
  return ChildPidNamespace(std::move(previous));
}

util::Result<void> ChildPidNamespace::restore() {
  if (::setns(previous_.get(), CLONE_NEWPID) != 0) return errno_failure(ErrnoContext::object);
  return {};
}

}  // namespace kestrane::platform::posix
