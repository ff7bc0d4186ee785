#include "guards/stdin_pipe.h"

#include <gtest/gtest.h>

#include <string>

#include "guards/codes.h"
#include "support/child_bodies.h"

namespace kestrane::guards {
namespace {

using platform::test_hooks::StdinSource;

// In a child whose standard input is made of the kind given: 0 accepted, 1
// refused as the guard refuses, 2 refused otherwise, 77 when the system cannot
// make such an input.
KESTRANE_CHILD_BODY(check_stdin_of_kind) {
  if (!platform::test_hooks::replace_standard_input(static_cast<StdinSource>(std::stoi(arguments.at(0))))) return 77;
  const auto input = require_stdin_byte_pipe();
  if (input) return 0;
  return input.error() == util::ErrorCode(guards::codes::STDIN_BYTE_PIPE_REQUIRED) ? 1 : 2;
}

int check_with_stdin(StdinSource source) {
  return platform::test_hooks::run_in_child_process(check_stdin_of_kind, {std::to_string(static_cast<int>(source))});
}

TEST(StdinBytePipe, OnlyAPipeInByteModeServes) {
  EXPECT_EQ(check_with_stdin(StdinSource::byte_pipe), 0);
  for (const StdinSource refused :
       {StdinSource::file, StdinSource::character_device, StdinSource::socket, StdinSource::closed}) {
    EXPECT_EQ(check_with_stdin(refused), 1) << static_cast<int>(refused);
  }
  const int terminal = check_with_stdin(StdinSource::terminal);
  if (terminal == 77) GTEST_SKIP() << "no pseudo-terminal on this system";
  EXPECT_EQ(terminal, 1);
}

}  // namespace
}  // namespace kestrane::guards
