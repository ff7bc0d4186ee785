/*
 * In test builds, holds the first call until a test opens and then closes the FIFO named in the
 * environment; later calls, and calls with the variable unset, return at once.
 */
#include "platform/posix/child_start_pause.h"

#ifdef KESTRANE_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace kestrane::platform::posix {
namespace {

void wait_on(const char* fifo) {
  int opened = -1;
  do {
    opened = ::open(fifo, O_RDONLY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) std::abort();  // a test asked for a pause it cannot have
  std::array<char, 64> ignored{};
  for (;;) {
    const ssize_t got = ::read(opened, ignored.data(), ignored.size());
    // A zero read means the writer has closed; any error other than EINTR also ends the wait.
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  ::close(opened);
}

}  // namespace

void pause_before_child_start() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char* fifo = std::getenv("KESTRANE_TEST_PAUSE_BEFORE_CHILD"); fifo != nullptr) wait_on(fifo);
  });
}

}  // namespace kestrane::platform::posix
#endif
