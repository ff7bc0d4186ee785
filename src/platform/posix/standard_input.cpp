#include "platform/standard_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend.h"

#ifdef KESTRANE_TEST_HOOKS
#include <stdlib.h>
#include <sys/socket.h>

#include <cstdio>
#endif

namespace kestrane::platform {

namespace backend {

bool standard_input_is_byte_pipe() {
  struct stat info {};
  // A FIFO, named or not, carries a plain byte stream: the byte mode of a
  // Windows pipe. (Linux packet-mode pipes are set up by the writing end and
  // cannot be told apart from here.)
  return ::fstat(STDIN_FILENO, &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace backend

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {
namespace {

bool become_stdin(int descriptor) {
  if (descriptor < 0) return false;
  const bool moved = descriptor == STDIN_FILENO || ::dup2(descriptor, STDIN_FILENO) == STDIN_FILENO;
  if (descriptor != STDIN_FILENO) ::close(descriptor);
  return moved;
}

bool pipe_as_stdin() {
  int ends[2];
  if (::pipe(ends) != 0) return false;
  ::close(ends[1]);
  return become_stdin(ends[0]);
}

int open_terminal() {
  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (controller < 0) return -1;
  const char* name = ::grantpt(controller) == 0 && ::unlockpt(controller) == 0 ? ::ptsname(controller) : nullptr;
  const int terminal = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  // The controller stays open, so the terminal stays alive until the process ends.
  if (terminal < 0) ::close(controller);
  return terminal;
}

int open_socket() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
  ::close(ends[1]);
  return ends[0];
}

}  // namespace

bool replace_standard_input(StdinSource source) {
  switch (source) {
    case StdinSource::byte_pipe:
      return pipe_as_stdin();
    case StdinSource::file: {
      std::FILE* file = std::tmpfile();
      return file != nullptr && become_stdin(::dup(::fileno(file)));
    }
    case StdinSource::character_device:
      return become_stdin(::open("/dev/null", O_RDONLY));
    case StdinSource::terminal:
      return become_stdin(open_terminal());
    case StdinSource::socket:
      return become_stdin(open_socket());
    case StdinSource::closed:
      ::close(STDIN_FILENO);
      return true;
  }
  return false;
}

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform
