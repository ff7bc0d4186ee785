/*
 * Starts test programs with posix_spawn, captures their standard output through a pipe, and
 * reports how they ended. spawn_with_output makes a close-on-exec pipe and has SpawnSettings map
 * its write end onto the child's stdout, with an empty signal mask and SIGTERM and SIGINT reset to
 * their defaults; it returns the pid and the read end. run_program reads that end until end of
 * file, then reaps the child with wait_for_exit. environment_with builds a child environment from
 * this process's own, minus the names to drop, plus the extras.
 */
#include "spawned_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace kestrane::test_support {
namespace {

// The pointers point into the strings held by `texts` and end with the null that argv and envp
// arrays need, so they are valid only while `texts` lives unchanged.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class SpawnSettings {
 public:
  // dup2 gives the new stdout no close-on-exec flag, so stdout survives the exec while both
  // O_CLOEXEC pipe ends close in the child.
  SpawnSettings(int output) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &stop_signals);
    // The mask and the default set take effect only with these flags; without
    // POSIX_SPAWN_SETSIGDEF, a signal this process ignores would stay ignored in the child.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

util::Result<SpawnedChild, std::string> spawn_with_output(const std::vector<std::string>& argv,
                                                          const std::vector<std::string>& environment) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::string("pipe2: ") + std::strerror(errno);
  SpawnedChild child{-1, UniqueFd(pipe_ends[0])};
  // This process's copy of the write end closes when the function returns; if it stayed open,
  // run_program's read would never see end of file.
  const UniqueFd child_output(pipe_ends[1]);
  const SpawnSettings settings(child_output.get());

  // The arguments and variables are copied because posix_spawn takes pointers to writable char,
  // which the const inputs cannot give.
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = environment;
  const auto argument_pointers = pointers_to(arguments);
  const auto variable_pointers = pointers_to(variables);
  // at(0) throws on an empty argv, and posix_spawn does not search PATH, so argv[0] must be a
  // path.
  const int error = ::posix_spawn(&child.pid, arguments.at(0).c_str(), settings.actions(), settings.attributes(),
                                  argument_pointers.data(), variable_pointers.data());
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) return "posix_spawn " + arguments[0] + ": " + std::strerror(error);
  return child;
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& unset) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // With no '=', find gives npos and the whole entry counts as the name.
    const std::string_view name = text.substr(0, text.find('='));
    bool dropped = false;
    for (const auto& n : unset) dropped = dropped || name == n;
    if (!dropped) variables.emplace_back(text);
  }
  // An inherited variable is not replaced by an extra of the same name unless that name is also in
  // `unset`.
  variables.insert(variables.end(), extra.begin(), extra.end());
  return variables;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  auto child = spawn_with_output(argv, environment);
  // A failed spawn is reported as exit code -1 with the reason in place of output.
  if (!child) return {-1, child.error()};
  ProgramRun run;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = ::read(child->output.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    // A result of 0 means every write end is closed, that is, the child and anything that
    // inherited its stdout have ended.
    if (count <= 0) break;
    run.output.append(buffer.data(), static_cast<std::size_t>(count));
  }
  // The wait comes after the output is drained, because a child that fills the pipe would block
  // and never exit.
  run.exit_code = wait_for_exit(child->pid);
  return run;
}

}  // namespace kestrane::test_support
