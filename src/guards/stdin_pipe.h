#pragma once

#include "platform/standard_input.h"
#include "util/result.h"

namespace kestrane::guards {

// Standard input, which must be a pipe in byte mode before the command loop
// starts: a file, console, socket or message-mode pipe would change how
// commands are framed. Anything else is "STDIN_BYTE_PIPE_REQUIRED".
util::Result<platform::StandardInput> require_stdin_byte_pipe();

}  // namespace kestrane::guards
