#pragma once

#include <optional>

// The process's standard input, as far as the command channel needs it.
namespace kestrane::platform {

// Standard input, known to be a byte-mode pipe. The program reads its commands
// from it and never closes it: this is a view of the stream the process was
// started with, not an owner.
class StandardInput {
 private:
  StandardInput() = default;
  friend std::optional<StandardInput> standard_input_byte_pipe();
};

// Standard input when it is a pipe in byte mode, none otherwise: a file, a
// terminal or other character device, a socket, a closed stream, or a pipe
// that keeps message boundaries. On POSIX every FIFO is a byte-mode pipe.
std::optional<StandardInput> standard_input_byte_pipe();

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

enum class StdinSource { byte_pipe, file, character_device, terminal, socket, closed };

// Replaces this process's standard input with a fresh object of that kind;
// false when the system cannot make one. Call it in a child process.
bool replace_standard_input(StdinSource source);

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform
