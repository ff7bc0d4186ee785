#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "posix_socket.h"
#include "util/result.h"

namespace kestrane::test_support {

// A child process started by spawn, its standard output on a pipe.
struct SpawnedChild {
  pid_t pid = -1;
  UniqueFd output;  // the reading end
};

// Starts the program `argv[0]` by posix_spawn with `environment` ("NAME=value"
// texts), an empty signal mask and SIGTERM and SIGINT at their defaults; else
// the reason it could not.
util::Result<SpawnedChild, std::string> spawn_with_output(const std::vector<std::string>& argv,
                                                          const std::vector<std::string>& environment);

// Waits for the child to end: its exit code, or -1 when it did not exit normally.
int wait_for_exit(pid_t pid);

// This process's environment without the variables named in `unset`, plus `extra`.
std::vector<std::string> environment_with(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& unset = {});

struct ProgramRun {
  int exit_code = -1;
  std::string output;
};

// Runs a program to its end, collecting its standard output.
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

}  // namespace kestrane::test_support
