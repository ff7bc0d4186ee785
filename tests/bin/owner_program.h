#pragma once

// kestrane-owner as the supervising process sees it: a child process started
// by spawn, with its standard input and output on pipes, on the test's
// private drives (which the child inherits).

#include <string>
#include <string_view>
#include <vector>

#include "support/tools/spawned_program.h"

namespace kestrane::bin::testing {

// The built program, then `arguments`.
std::vector<std::string> owner_command(const std::vector<std::string>& arguments);

class OwnerProgram {
 public:
  explicit OwnerProgram(const std::vector<std::string>& arguments);
  OwnerProgram(const OwnerProgram&) = delete;
  OwnerProgram& operator=(const OwnerProgram&) = delete;
  // Ends the input and waits for the program, should a test not have done so.
  ~OwnerProgram();

  // Writes `bytes` to the program's standard input; false once it no longer reads.
  bool send(std::string_view bytes);
  void send_line(std::string_view line) { send(std::string(line) + "\n"); }
  void close_input() { child_.input.reset(); }

  // The next line it printed, without its line feed; what came before the end
  // of its output when no line feed follows.
  std::string next_line();
  // Everything it printed from here on, to the end of its output.
  std::string rest_of_output();
  void close_output() { child_.output.reset(); }
  // Gives its standard output room for `bytes` only.
  void shrink_output(std::size_t bytes);

  // Waits for it to end: its exit code, or -1 when it did not exit normally.
  int exit_code();

 private:
  test_support::PipedChild child_;
  std::string unread_;
  bool waited_ = false;
  int exit_code_ = -1;
};

}  // namespace kestrane::bin::testing
