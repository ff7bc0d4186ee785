#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "util/bytes.h"
#include "util/result.h"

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

// How many bytes wait in the pipe, without taking them and without waiting
// (what PeekNamedPipe reports). Bytes still waiting are counted after the
// writing end has closed; once none are left that is broken_pipe.
util::Result<std::uint32_t> standard_input_available(const StandardInput& input);

// Reads at most buffer.size() bytes (ReadFile); waits when none are there,
// and gives 0 at the end of input.
util::Result<std::size_t> read_standard_input(const StandardInput& input, std::span<std::uint8_t> buffer);

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

enum class StdinSource { byte_pipe, file, character_device, terminal, socket, closed };

// Replaces this process's standard input with a fresh object of that kind;
// false when the system cannot make one. Call it in a child process.
bool replace_standard_input(StdinSource source);

// A pipe that the seam takes as standard input (as SetStdHandle would set it)
// for as long as this lives; the test holds its writing end. It has room for
// 1 MiB, so a test can write every byte of a case before reading any.
class StandardInputPipe {
 public:
  StandardInputPipe();
  StandardInputPipe(const StandardInputPipe&) = delete;
  StandardInputPipe& operator=(const StandardInputPipe&) = delete;
  // Puts back the standard input it stood in for.
  ~StandardInputPipe();

  // Writes all of `bytes`; they must fit in the room left.
  void write(util::ByteView bytes);
  // The reader then sees the end of input once it has taken what is left.
  void close_writing_end();

 private:
  int reading_end_ = -1;
  int writing_end_ = -1;
  int replaced_ = -1;
};

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform
