/*
 * Runs a registered function in a fresh copy of this test program. start_child_process spawns
 * /proc/self/exe with a flag naming the body and records the pid in a ChildProcess. In the child,
 * main hands argv to run_child_body_if_asked, which looks the name up in the same process-wide map
 * and returns the body's exit code. Registration must therefore also happen in the child before
 * that call. ChildProcess polls with running, reaps once with wait, and kills an unreaped child in
 * its destructor.
 */
#include "platform/test_hooks.h"

#ifdef KESTRANE_TEST_HOOKS

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <utility>

#include "platform/posix/test_tool_failure.h"

namespace kestrane::platform::test_hooks {
namespace {

// The child's argv[1] is this flag followed by the body's registered name; the caller's arguments
// follow it.
constexpr std::string_view kBodyFlag = "--kestrane-child-body=";

// A function-local static is constructed on first use, so registrations made during static
// initialization find it ready.
std::map<std::string, ChildBody, std::less<>>& bodies() {
  static std::map<std::string, ChildBody, std::less<>> registered;
  return registered;
}

// Reverse lookup by comparing function values. A body that was never registered aborts here,
// because the child could not find it by name.
const std::string& name_of(ChildBody body) {
  for (const auto& [name, registered] : bodies()) {
    if (registered == body) return name;
  }
  std::fputs("test hook: a child body that was never registered\n", stderr);
  std::abort();
}

// This program's own file, which the child runs again.
std::string own_program() {
  std::string path(4096, '\0');
  // readlink does not NUL-terminate its output. A length that fills the whole buffer may be
  // truncated, so it is treated as a failure.
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) posix::fail_test_tool("readlink /proc/self/exe");
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// A child ended by a signal gives -1, which no exit status in 0–255 can equal.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

bool register_child_body(std::string_view name, ChildBody body) {
  // A duplicate name aborts; otherwise the call always returns true.
  if (!bodies().emplace(std::string(name), body).second) {
    std::fprintf(stderr, "test hook: child body %.*s registered twice\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return true;
}

std::optional<int> run_child_body_if_asked(int argc, char** argv) {
  const std::span<char*> words(argv, static_cast<std::size_t>(argc));
  // nullopt tells main that this is an ordinary run, not a child.
  if (words.size() < 2 || !std::string_view(words[1]).starts_with(kBodyFlag)) return std::nullopt;
  const auto found = bodies().find(std::string_view(words[1]).substr(kBodyFlag.size()));
  if (found == bodies().end()) posix::fail_test_tool("test hook: no such child body");
  const std::vector<std::string> arguments(words.begin() + 2, words.end());
  // A child that waits for its parent has no time limit: it ends when the
  // test that started it ends, however that ends.
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) posix::fail_test_tool("prctl PR_SET_PDEATHSIG");
  // If the parent died before prctl took effect, the signal will never come. A changed parent pid
  // catches that case, and the child ends with 255.
  if (::getppid() != parent) return 255;
  // An exception must not carry the child on into the tests of its program.
  try {
    return found->second(arguments);
  } catch (...) {
    return 255;
  }
}

ChildProcess::~ChildProcess() {
  // A pid of zero or less means the child was already waited for, or was never started.
  if (process_id_ <= 0) return;
  // A reaped child's number may be another process's by now.
  if (!exit_code_) ::kill(process_id_, SIGKILL);
  wait();
}

bool ChildProcess::running() {
  if (process_id_ <= 0) posix::fail_test_tool("test hook: a child asked about after its wait");
  if (exit_code_) return false;
  int status = 0;
  // WNOHANG returns 0 while the child still runs, and an EINTR is also answered with true. Once
  // the child is reaped, its code is cached in exit_code_ for wait.
  const pid_t ended = ::waitpid(process_id_, &status, WNOHANG);
  if (ended < 0 && errno != EINTR) posix::fail_test_tool("waitpid");
  if (ended <= 0) return true;
  exit_code_ = exit_code_of(status);
  return false;
}

int ChildProcess::wait() {
  if (process_id_ <= 0) posix::fail_test_tool("test hook: a child waited for twice");
  // The pid is cleared before waiting, so a second wait fails and the destructor does nothing.
  const pid_t child = std::exchange(process_id_, -1);
  if (exit_code_) return *exit_code_;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) posix::fail_test_tool("waitpid");
  }
  return exit_code_of(status);
}

ChildProcess start_child_process(ChildBody body, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{own_program(), std::string(kBodyFlag) + name_of(body)};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);  // output buffered so far is the parent's alone
  // Every descriptor of the seam is close-on-exec: the child starts holding nothing.
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno, so it is copied into errno
  // before fail_test_tool. The child inherits environ.
  if (const int failed = ::posix_spawn(&child, words.front().c_str(), nullptr, nullptr, argv.data(), environ)) {
    errno = failed;
    posix::fail_test_tool("posix_spawn");
  }
  return ChildProcess(child);
}

int run_in_child_process(ChildBody body, const std::vector<std::string>& arguments) {
  return start_child_process(body, arguments).wait();
}

std::vector<int> run_in_child_processes(const std::vector<ChildRun>& runs) {
  std::vector<ChildProcess> children;
  children.reserve(runs.size());
  // Every child is started before any is waited for, so they run at the same time. Exit codes come
  // back in the order of runs.
  for (const ChildRun& run : runs) children.push_back(start_child_process(run.body, run.arguments));
  std::vector<int> exit_codes;
  exit_codes.reserve(children.size());
  for (ChildProcess& child : children) exit_codes.push_back(child.wait());
  return exit_codes;
}

}  // namespace kestrane::platform::test_hooks

#endif
