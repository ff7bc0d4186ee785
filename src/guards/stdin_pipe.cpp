/*
 * Turns any failure of the platform's byte-pipe check on standard input into the single code
 * STDIN_BYTE_PIPE_REQUIRED.
 */
#include "guards/stdin_pipe.h"

#include "guards/codes.h"

namespace kestrane::guards {

util::Result<platform::StandardInput> require_stdin_byte_pipe() {
  auto input = platform::standard_input_byte_pipe();
  if (!input) return codes::STDIN_BYTE_PIPE_REQUIRED;
  return *input;
}

}  // namespace kestrane::guards
