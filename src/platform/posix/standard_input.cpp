#include "platform/standard_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/pipe_peek.h"
#include "platform/windows_numbers.h"

#ifdef KESTRANE_TEST_HOOKS
#include <sys/socket.h>

#include <cstdio>

#include "platform/posix/test_tool_failure.h"
#endif

namespace kestrane::platform {
namespace {

// The descriptor the seam reads as standard input: the process's own, unless
// a test has put a pipe in its place.
std::atomic<int> standard_input_descriptor{STDIN_FILENO};

}  // namespace

namespace backend {

bool standard_input_is_byte_pipe() {
  struct stat info {};
  // A FIFO, named or not, carries a plain byte stream: the byte mode of a
  // Windows pipe. (Linux packet-mode pipes are set up by the writing end and
  // cannot be told apart from here.)
  return ::fstat(standard_input_descriptor.load(), &info) == 0 && S_ISFIFO(info.st_mode);
}

util::Result<std::uint32_t> standard_input_available() {
  return posix::bytes_waiting_in_pipe(standard_input_descriptor.load());
}

util::Result<std::size_t> read_standard_input(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t count = ::read(standard_input_descriptor.load(), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return posix::errno_failure(posix::ErrnoContext::object);
  }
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

StandardInputPipe::StandardInputPipe() {
  constexpr int room = 1 << 20;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) posix::fail_test_tool("pipe2");
  if (::fcntl(ends[1], F_SETPIPE_SZ, room) < room) posix::fail_test_tool("F_SETPIPE_SZ");
  reading_end_ = ends[0];
  writing_end_ = ends[1];
  replaced_ = standard_input_descriptor.exchange(reading_end_);
}

StandardInputPipe::~StandardInputPipe() {
  standard_input_descriptor.store(replaced_);
  close_writing_end();
  ::close(reading_end_);
}

void StandardInputPipe::write(util::ByteView bytes) {
  if (writing_end_ < 0) posix::fail_test_tool("StandardInputPipe::write after close_writing_end");
  const int non_blocking = ::fcntl(writing_end_, F_GETFL) | O_NONBLOCK;
  if (::fcntl(writing_end_, F_SETFL, non_blocking) != 0) posix::fail_test_tool("F_SETFL");
  // Non-blocking, so that bytes which do not fit stop the test instead of hanging it.
  if (!bytes.empty() && ::write(writing_end_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    posix::fail_test_tool("StandardInputPipe::write");
  }
}

void StandardInputPipe::close_writing_end() {
  if (writing_end_ >= 0) ::close(writing_end_);
  writing_end_ = -1;
}

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform
