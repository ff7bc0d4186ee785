#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_plc/posix_socket.h"
#include "util/result.h"

namespace kestrane::test_support {

// A child process started by spawn, its standard output on a pipe.
struct SpawnedChild {
  pid_t pid = -1;
  UniqueFd output;  // the reading end
};

// Starts the program `argv[0]` by posix_spawn with `environment` ("NAME=value"
// texts), an empty signal mask and SIGTERM, SIGINT and SIGPIPE at their
// defaults (whatever this process ignores); else the reason it could not.
util::Result<SpawnedChild, std::string> spawn_with_output(const std::vector<std::string>& argv,
                                                          const std::vector<std::string>& environment);

// As spawn_with_output, its standard output a pipe whose reading end is
// closed before the program starts: every write to it fails.
util::Result<pid_t, std::string> spawn_with_closed_output(const std::vector<std::string>& argv,
                                                          const std::vector<std::string>& environment);

// As spawn_with_output, its standard output a pipe that is full before the
// program starts: a write to it waits until the test reads.
util::Result<SpawnedChild, std::string> spawn_with_full_output(const std::vector<std::string>& argv,
                                                               const std::vector<std::string>& environment);

// As spawn_with_output, with the file at `host_path` as standard input.
util::Result<SpawnedChild, std::string> spawn_with_input_file(const std::vector<std::string>& argv,
                                                              const std::vector<std::string>& environment,
                                                              const std::string& host_path);

// A child process started by spawn, its standard input and output on pipes.
struct PipedChild {
  pid_t pid = -1;
  UniqueFd input;   // the writing end of its standard input
  UniqueFd output;  // the reading end of its standard output
};

// As spawn_with_output, with standard input on a pipe too.
util::Result<PipedChild, std::string> spawn_with_pipes(const std::vector<std::string>& argv,
                                                       const std::vector<std::string>& environment);

// As spawn_with_pipes, with the standard descriptor `closed` (0, 1 or 2)
// closed in the child instead: the pipe it would have had is not made, and
// that end of the result stays invalid.
util::Result<PipedChild, std::string> spawn_with_closed_descriptor(const std::vector<std::string>& argv,
                                                                   const std::vector<std::string>& environment,
                                                                   int closed);

// Waits for the child to end: its exit code, or -1 when it did not exit normally.
int wait_for_exit(pid_t pid);

// This process's environment without the variables named in `unset`, plus `extra`.
std::vector<std::string> environment_with(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& unset = {});

// What one read of a pipe gives: the bytes waiting, after waiting for some;
// empty once its writing end is closed.
std::string read_some(const UniqueFd& reading_end);

// Everything that arrives on a pipe until its writing end is closed.
std::string read_to_end(const UniqueFd& reading_end);

// The next line from a pipe, without its line feed, reading as long as the
// writer takes; `unread` keeps what came after it. None once the writing end
// is closed, `unread` then holding what came without a line feed.
std::optional<std::string> next_line_of(const UniqueFd& reading_end, std::string& unread);

// Writes all of `bytes` to a pipe; false once its reader has gone (this
// process then ignores SIGPIPE) or the write fails.
bool write_all(const UniqueFd& writing_end, std::string_view bytes);

// Gives a pipe room for `bytes` (rounded up to a page by the system).
bool set_pipe_capacity(const UniqueFd& pipe_end, std::size_t bytes);

struct ProgramRun {
  int exit_code = -1;
  std::string output;
};

// Runs a program to its end, collecting its standard output; a run that goes
// on long says what it awaits (LongWaitNotice).
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

}  // namespace kestrane::test_support
