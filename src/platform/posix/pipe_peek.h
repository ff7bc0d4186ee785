#pragma once

#include <cstdint>

#include "util/result.h"

namespace kestrane::platform::posix {

// The count of bytes waiting in the pipe read through `descriptor`, as
// PeekNamedPipe gives it: broken_pipe once the writing end has gone and
// nothing is left to read, invalid_handle for a descriptor that is not open.
util::Result<std::uint32_t> bytes_waiting_in_pipe(int descriptor);

}  // namespace kestrane::platform::posix
