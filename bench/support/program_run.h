#pragma once

// Programs run as child processes started by spawn, with their standard input
// and output on pipes: for benchmarks that time the start of a program or
// weigh its memory. A benchmark-only tool, like the test peers it uses POSIX
// directly.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::bench {

[[noreturn]] inline void stop_run(const char* what) {
  std::perror(what);
  std::exit(1);
}

// A running child: the writing end of its standard input and the reading end
// of its standard output. Stops the run when the program cannot be started.
class RunningProgram {
 public:
  explicit RunningProgram(std::vector<std::string> argv) {
    int input_ends[2];
    int output_ends[2];
    if (::pipe2(input_ends, O_CLOEXEC) != 0 || ::pipe2(output_ends, O_CLOEXEC) != 0) stop_run("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_ends[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_ends[1], STDOUT_FILENO);
    // The program starts as a supervisor would start it: SIGPIPE at its
    // default whatever this process does with it, no signal blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &broken_pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input_ends[0]);
    ::close(output_ends[1]);
    input_ = input_ends[1];
    output_ = output_ends[0];
    if (error != 0) {
      std::fprintf(stderr, "posix_spawn %s: error %d\n", pointers[0], error);
      std::exit(1);
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() {
    close_input();
    if (output_ >= 0) ::close(output_);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t count = ::write(input_, bytes.data(), bytes.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) stop_run("write to a child");
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Reads its output until it has printed `lines` more line feeds, or ended.
  void read_lines(std::size_t lines) {
    while (lines > 0) {
      const std::size_t before = output.size();
      if (!read_some()) return;
      for (std::size_t at = before; at < output.size(); ++at) {
        if (output[at] == '\n' && lines > 0) --lines;
      }
    }
  }

  // The most memory it has held resident so far, in KiB, as the system counts
  // it for the program itself (from its start, not from the spawn).
  long peak_resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.substr(6).c_str(), nullptr, 10);
    }
    std::fprintf(stderr, "no VmHWM for process %d\n", static_cast<int>(pid_));
    std::exit(1);
  }

  // Ends its input, reads the rest of its output and waits for it: its exit
  // code, or -1 when it did not exit normally.
  int finish() {
    close_input();
    while (read_some()) {
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string output;  // everything it printed so far

 private:
  bool read_some() {
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t count = ::read(output_, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      output.append(buffer.data(), static_cast<std::size_t>(count));
      return true;
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

struct ProgramOutput {
  int exit_code = -1;
  std::string output;
};

// Runs a program to its end with nothing on its standard input.
inline ProgramOutput run_to_end(std::vector<std::string> argv) {
  RunningProgram program(std::move(argv));
  ProgramOutput run;
  run.exit_code = program.finish();
  run.output = std::move(program.output);
  return run;
}

}  // namespace kestrane::bench
