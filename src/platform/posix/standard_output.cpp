#include "platform/standard_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "platform/backend.h"
#include "platform/posix/descriptor.h"

#ifdef KESTRANE_TEST_HOOKS
#include "platform/posix/test_tool_failure.h"
#endif

namespace kestrane::platform {
namespace {

// The descriptor the seam writes as standard output: the process's own, unless
// a test has put a pipe in its place.
std::atomic<int> standard_output_descriptor{STDOUT_FILENO};

// The process's standard-output lock. Never destroyed: a thread may still be
// stuck in a write under it while the process ends.
std::mutex& standard_output_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone just fails.
void ignore_broken_pipe_signal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  });
}

// Waits until a non-blocking standard output has room again.
void wait_for_room(int output) {
  struct pollfd state {};
  state.fd = output;
  state.events = POLLOUT;
  ::poll(&state, 1, -1);
}

}  // namespace

namespace backend {

util::Result<void> write_standard_output(util::ByteView bytes) {
  ignore_broken_pipe_signal();
  std::lock_guard lock(standard_output_lock());
  const int output = standard_output_descriptor.load();
  while (!bytes.empty()) {
    const ssize_t count = ::write(output, bytes.data(), bytes.size());
    if (count > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A standard output left non-blocking by whoever started us still takes
      // the whole line, as a Windows pipe does.
      wait_for_room(output);
    } else {
      return posix::errno_failure(posix::ErrnoContext::object);
    }
  }
  return {};
}

}  // namespace backend

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

StandardOutputPipe::StandardOutputPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) posix::fail_test_tool("pipe2");
  const int page = static_cast<int>(::sysconf(_SC_PAGESIZE));
  if (::fcntl(ends[1], F_SETPIPE_SZ, page) < 0) posix::fail_test_tool("F_SETPIPE_SZ");
  reading_end_ = ends[0];
  writing_end_ = ends[1];
  replaced_ = standard_output_descriptor.exchange(writing_end_);
}

StandardOutputPipe::~StandardOutputPipe() {
  close_reading_end();
  std::lock_guard lock(standard_output_lock());
  standard_output_descriptor.store(replaced_);
  ::close(writing_end_);
}

util::Bytes StandardOutputPipe::read(std::size_t count) {
  // A test that waits for bytes which never come ends with what it has.
  constexpr int patience_ms = 30'000;
  util::Bytes bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    struct pollfd state {};
    state.fd = reading_end_;
    state.events = POLLIN;
    const int ready = ::poll(&state, 1, patience_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const auto rest = std::span(bytes).subspan(filled);
    const ssize_t got = ::read(reading_end_, rest.data(), rest.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) posix::fail_test_tool("StandardOutputPipe::read");
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

void StandardOutputPipe::close_reading_end() {
  if (reading_end_ >= 0) ::close(reading_end_);
  reading_end_ = -1;
}

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform
