/*
 * Requires standard input to be a byte pipe and otherwise fails with STDIN_BYTE_PIPE_REQUIRED.
 */
#include "util/stdin_pipe.h"

namespace kestrane::util {

Result<platform::StandardInput> require_stdin_byte_pipe() {
  auto input = platform::standard_input_byte_pipe();
  if (!input) return ErrorCode("STDIN_BYTE_PIPE_REQUIRED");
  return *input;
}

}  // namespace kestrane::util
