#pragma once

// TEST ONLY: kestrane-owner as the remote control service's supervisor runs
// it: a child process started by spawn, its command lines written to a pipe on
// its standard input and its response lines read from a pipe on its standard
// output. It inherits this process's environment and network namespace.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_plc/posix_socket.h"
#include "util/result.h"

namespace kestrane::test_support {

class DemoOwner {
 public:
  // Starts `program` with `arguments`, in this process's environment plus
  // `environment` ("NAME=value" texts); else the reason.
  static util::Result<DemoOwner, std::string> start(const std::string& program,
                                                    const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& environment = {});
  DemoOwner(DemoOwner&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), input_(std::move(other.input_)), output_(std::move(other.output_)) {}
  DemoOwner& operator=(DemoOwner&&) = delete;
  DemoOwner(const DemoOwner&) = delete;
  DemoOwner& operator=(const DemoOwner&) = delete;
  // Kills it if it still runs.
  ~DemoOwner();

  // Writes one command line and a line feed; false once it no longer reads.
  bool send_line(std::string_view line);
  // The next line it printed, without its line feed; none at the end of its
  // output. It waits as long as the program takes: how long that is depends
  // on the machine, and one that neither answers nor ends is left to the
  // test's timeout.
  std::optional<std::string> next_line();
  // Ends its input and waits for it: its exit code, or -1 when it did not exit normally.
  int finish();
  // Ends it at once, as a crash or the task manager would (SIGKILL), and reaps it.
  void kill_now();

 private:
  DemoOwner(pid_t pid, UniqueFd input, UniqueFd output)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}

  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  std::string unread_;
};

// Runs `program` with `arguments` to its end with no input: exit code and output.
struct DemoRun {
  int exit_code = -1;
  std::string output;
};
// `environment` is added to the test's own.
DemoRun run_owner_once(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {});

}  // namespace kestrane::test_support
