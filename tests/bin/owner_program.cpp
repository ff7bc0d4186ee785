/*
 * Runs the built owner program as a child process for tests: owner_command puts the program path
 * compiled in as KESTRANE_OWNER_PROGRAM before the arguments, and OwnerProgram spawns it with its
 * input and output on pipes. Output is read through unread_, which keeps bytes read past the last
 * line handed out, so next_line and rest_of_output share it to keep order. exit_code waits once
 * and keeps the code, so the destructor can call it after a test did.
 */
#include "owner_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace kestrane::bin::testing {

std::vector<std::string> owner_command(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {KESTRANE_OWNER_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

OwnerProgram::OwnerProgram(const std::vector<std::string>& arguments) {
  auto child = test_support::spawn_with_pipes(owner_command(arguments), test_support::environment_with({}));
  // A failed spawn is recorded, then the process aborts, since no child exists for the members to
  // use.
  if (!child) {
    ADD_FAILURE() << child.error();
    std::abort();
  }
  child_ = std::move(*child);
}

OwnerProgram::~OwnerProgram() {
  // Closing input first lets a program reading standard input see its end and exit, so the wait
  // that follows can return.
  close_input();
  exit_code();
}

bool OwnerProgram::send(std::string_view bytes) { return test_support::write_all(child_.input, bytes); }

std::string OwnerProgram::next_line() {
  if (auto line = test_support::next_line_of(child_.output, unread_)) return std::move(*line);
  // When no full line is left, the bytes in unread_ are returned and cleared.
  return std::exchange(unread_, std::string());
}

std::string OwnerProgram::rest_of_output() {
  // unread_ comes first because those bytes were read from the pipe earlier.
  return std::exchange(unread_, std::string()) + test_support::read_to_end(child_.output);
}

void OwnerProgram::shrink_output(std::size_t bytes) {
  EXPECT_TRUE(test_support::set_pipe_capacity(child_.output, bytes));
}

int OwnerProgram::exit_code() {
  // The child is waited for only once; later calls return the kept code.
  if (!waited_) {
    exit_code_ = test_support::wait_for_exit(child_.pid);
    waited_ = true;
  }
  return exit_code_;
}

}  // namespace kestrane::bin::testing
