/*
 * Starts test children by posix_spawn with pipes on their standard streams, and reads from and
 * writes to those pipes. make_pipe creates close-on-exec pipes. SpawnSettings then maps the
 * child's ends onto descriptors 0 and 1 and resets the signals, and spawn launches the program.
 * Each spawn_with_ function puts the parent's end in its result. The child's end is closed when
 * the function returns, so the child is left as the only writer or reader, and end-of-file arrives
 * when the child exits.
 */
#include "support/tools/spawned_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "support/long_wait_notice.h"

// POSIX leaves it to the program to declare this; environment_with walks it.
extern char** environ;

namespace kestrane::test_support {
namespace {

// The result points into the strings' own buffers and ends with a null pointer, as argv and envp
// need, so it is valid only while `texts` lives unchanged.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the spawn file actions and attributes and destroys them with itself; it cannot be copied,
// because the posix objects may not be copied by value.
class SpawnSettings {
 public:
  // `output` and `input` become the child's standard output and input when
  // they are given.
  SpawnSettings(int output, int input = -1) {
    // dup2 gives the child a copy on 0 or 1 without close-on-exec, so that copy survives exec
    // while the original pipe ends close.
    posix_spawn_file_actions_init(&actions_);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO);
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // A program that writes to a closed pipe must ignore SIGPIPE itself.
    sigaddset(&stop_signals, SIGPIPE);
    // An empty mask, so the child does not inherit signals that the spawning thread blocks.
    posix_spawnattr_setsigmask(&attributes_, &none);
    // Resets these to their default actions in the child even when this process ignores them, as
    // write_all makes it do for SIGPIPE.
    posix_spawnattr_setsigdefault(&attributes_, &stop_signals);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // The child starts with `descriptor` closed.
  void close_in_child(int descriptor) { posix_spawn_file_actions_addclose(&actions_, descriptor); }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The argv and environment are copied so that pointers_to can hand out non-const pointers.
// arguments.at(0) throws on an empty argv, and the path is used as given, with no search of PATH.
util::Result<pid_t, std::string> spawn(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment, const SpawnSettings& settings) {
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = environment;
  const auto argument_pointers = pointers_to(arguments);
  const auto variable_pointers = pointers_to(variables);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, arguments.at(0).c_str(), settings.actions(), settings.attributes(),
                                  argument_pointers.data(), variable_pointers.data());
  // posix_spawn returns the error number instead of setting errno.
  if (error != 0) return "posix_spawn " + arguments[0] + ": " + std::strerror(error);
  return pid;
}

// A pipe whose ends are both close-on-exec: [0] reads, [1] writes.
util::Result<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
  int pipe_ends[2];
  // Close-on-exec keeps every end out of any child; a child gets its end only through the dup2 in
  // SpawnSettings.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::string("pipe2: ") + std::strerror(errno);
  return std::pair(UniqueFd(pipe_ends[0]), UniqueFd(pipe_ends[1]));
}

}  // namespace

util::Result<SpawnedChild, std::string> spawn_with_output(const std::vector<std::string>& argv,
                                                          const std::vector<std::string>& environment) {
  auto output = make_pipe();
  if (!output) return output.error();
  // The writing end goes to the child; this copy is closed when `output` is destroyed at return.
  const SpawnSettings settings(output->second.get());
  const auto pid = spawn(argv, environment, settings);
  if (!pid) return pid.error();
  return SpawnedChild{*pid, std::move(output->first)};
}

util::Result<pid_t, std::string> spawn_with_closed_output(const std::vector<std::string>& argv,
                                                          const std::vector<std::string>& environment) {
  auto output = make_pipe();
  if (!output) return output.error();
  // With no reader left, the child's first write gets EPIPE, or SIGPIPE, which stays at its
  // default and ends the child.
  output->first.reset();
  const SpawnSettings settings(output->second.get());
  return spawn(argv, environment, settings);
}

util::Result<SpawnedChild, std::string> spawn_with_full_output(const std::vector<std::string>& argv,
                                                               const std::vector<std::string>& environment) {
  auto output = make_pipe();
  if (!output) return output.error();
  const int writing_end = output->second.get();
  // Saved so that blocking writes can be restored after the filling.
  const int flags = ::fcntl(writing_end, F_GETFL);
  // A requested capacity of 1 is rounded up to a page, so filling takes little. Non-blocking makes
  // the loop stop at EAGAIN: with a 4096-byte page, one write fills the pipe and the next fails.
  if (!set_pipe_capacity(output->second, 1) || flags < 0 || ::fcntl(writing_end, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::string("fcntl: ") + std::strerror(errno);
  }
  const std::array<char, 4096> filler{};
  while (::write(writing_end, filler.data(), filler.size()) > 0) {
  }
  // The loop ends only on a failed write, and any failure other than EAGAIN is a real error. The
  // flags belong to the open file, which the child shares, so without this restore the child's
  // writes would fail instead of waiting.
  if (errno != EAGAIN || ::fcntl(writing_end, F_SETFL, flags) != 0)
    return std::string("filling: ") + std::strerror(errno);
  const SpawnSettings settings(writing_end);
  const auto pid = spawn(argv, environment, settings);
  if (!pid) return pid.error();
  return SpawnedChild{*pid, std::move(output->first)};
}

util::Result<SpawnedChild, std::string> spawn_with_input_file(const std::vector<std::string>& argv,
                                                              const std::vector<std::string>& environment,
                                                              const std::string& host_path) {
  // The child keeps its dup2 copy; this descriptor closes at return.
  const UniqueFd input(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return "open " + host_path + ": " + std::strerror(errno);
  auto output = make_pipe();
  if (!output) return output.error();
  const SpawnSettings settings(output->second.get(), input.get());
  const auto pid = spawn(argv, environment, settings);
  if (!pid) return pid.error();
  return SpawnedChild{*pid, std::move(output->first)};
}

util::Result<PipedChild, std::string> spawn_with_pipes(const std::vector<std::string>& argv,
                                                       const std::vector<std::string>& environment) {
  auto output = make_pipe();
  if (!output) return output.error();
  auto input = make_pipe();
  if (!input) return input.error();
  // The child reads the input pipe's reading end, and the parent keeps its writing end.
  const SpawnSettings settings(output->second.get(), input->first.get());
  const auto pid = spawn(argv, environment, settings);
  if (!pid) return pid.error();
  return PipedChild{*pid, std::move(input->second), std::move(output->first)};
}

util::Result<PipedChild, std::string> spawn_with_closed_descriptor(const std::vector<std::string>& argv,
                                                                   const std::vector<std::string>& environment,
                                                                   int closed) {
  // child_ends holds the child's ends only until the spawn; they close at return.
  PipedChild child;
  std::array<UniqueFd, 2> child_ends;  // its standard input's and output's
  if (closed != STDIN_FILENO) {
    auto input = make_pipe();
    if (!input) return input.error();
    child_ends[0] = std::move(input->first);
    child.input = std::move(input->second);
  }
  if (closed != STDOUT_FILENO) {
    auto output = make_pipe();
    if (!output) return output.error();
    child_ends[1] = std::move(output->second);
    child.output = std::move(output->first);
  }
  // An end that was not made becomes -1, so SpawnSettings adds no dup2 for it.
  SpawnSettings settings(child_ends[1].valid() ? child_ends[1].get() : -1,
                         child_ends[0].valid() ? child_ends[0].get() : -1);
  // File actions run in order, so the close comes after the dup2s. When `closed` is 2, both pipes
  // are made and only standard error is closed.
  settings.close_in_child(closed);
  const auto pid = spawn(argv, environment, settings);
  if (!pid) return pid.error();
  child.pid = *pid;
  return child;
}

// Retries after a signal interrupts the wait. The result is -1 both when waitpid fails and when
// the child was ended by a signal.
int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& unset) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The name is the text before the first '='; an entry with none is compared as a whole.
    const std::string_view name = text.substr(0, text.find('='));
    bool dropped = false;
    // Every entry whose name matches is dropped. `extra` is appended without checks, so a name it
    // shares with a kept entry appears twice.
    for (const auto& n : unset) dropped = dropped || name == n;
    if (!dropped) variables.emplace_back(text);
  }
  variables.insert(variables.end(), extra.begin(), extra.end());
  return variables;
}

// Retries after EINTR. It returns empty on both end-of-file and error, so callers cannot tell them
// apart, and it returns at most 4096 bytes per call.
std::string read_some(const UniqueFd& reading_end) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = ::read(reading_end.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(count));
  }
}

std::string read_to_end(const UniqueFd& reading_end) {
  std::string bytes;
  // Stops at the first empty read.
  for (std::string more = read_some(reading_end); !more.empty(); more = read_some(reading_end)) bytes += more;
  return bytes;
}

std::optional<std::string> next_line_of(const UniqueFd& reading_end, std::string& unread) {
  for (;;) {
    // Buffered text is searched first, so one read carrying several lines yields one line per
    // call: an `unread` of "a\nb" returns "a" and keeps "b".
    if (const auto end = unread.find('\n'); end != std::string::npos) {
      std::string line = unread.substr(0, end);
      unread.erase(0, end + 1);
      return line;
    }
    const std::string more = read_some(reading_end);
    // A partial line without a line feed stays in `unread`.
    if (more.empty()) return std::nullopt;
    unread += more;
  }
}

bool write_all(const UniqueFd& writing_end, std::string_view bytes) {
  // A reader that has gone must fail the write, not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  while (!bytes.empty()) {
    const ssize_t count = ::write(writing_end.get(), bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin.
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

bool set_pipe_capacity(const UniqueFd& pipe_end, std::size_t bytes) {
  // A Linux-only fcntl; the kernel may round the size up, and it refuses sizes over the limit
  // allowed to the caller.
  return ::fcntl(pipe_end.get(), F_SETPIPE_SZ, static_cast<int>(bytes)) >= 0;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  // A failed spawn gives an exit code of -1, with the error text as its output.
  auto child = spawn_with_output(argv, environment);
  if (!child) return {-1, child.error()};
  std::string command_line;
  for (const std::string& word : argv) command_line += (command_line.empty() ? "" : " ") + word;
  const LongWaitNotice notice("process " + std::to_string(child->pid) + " to end: " + command_line);
  ProgramRun run;
  // The output is drained before the wait, because a child blocked on a full pipe would otherwise
  // never exit.
  run.output = read_to_end(child->output);
  run.exit_code = wait_for_exit(child->pid);
  return run;
}

}  // namespace kestrane::test_support
