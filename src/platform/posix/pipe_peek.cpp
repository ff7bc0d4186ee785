#include "platform/posix/pipe_peek.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/platform_error.h"
#include "platform/posix/descriptor.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform::posix {

util::Result<std::uint32_t> bytes_waiting_in_pipe(int descriptor) {
  // Whether the writing end has gone is asked before the count: a writer that
  // leaves in between cannot make bytes still waiting look like the end.
  struct pollfd state {};
  state.fd = descriptor;
  state.events = POLLIN;
  int ready = 0;
  do {
    ready = ::poll(&state, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno_failure(ErrnoContext::object);
  if ((state.revents & POLLNVAL) != 0) return platform_error(win_error::invalid_handle);
  int waiting = 0;
  if (::ioctl(descriptor, FIONREAD, &waiting) != 0) return errno_failure(ErrnoContext::object);
  if (waiting > 0) return static_cast<std::uint32_t>(waiting);
  if ((state.revents & POLLHUP) != 0) return platform_error(win_error::broken_pipe);
  if ((state.revents & POLLERR) != 0) return platform_error(win_error::io_device);
  return 0u;
}

}  // namespace kestrane::platform::posix
