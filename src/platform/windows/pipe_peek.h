#pragma once

#include <cstdint>

#include "platform/platform_error.h"
#include "platform/windows/last_error.h"
#include "platform/windows/win32.h"
#include "util/result.h"

namespace kestrane::platform::windows {

// The count of bytes waiting in the pipe read through `pipe`, without taking
// them or waiting (PeekNamedPipe): bytes left after the writing end has gone
// are still counted, and once none are left that is broken_pipe.
inline util::Result<std::uint32_t> bytes_waiting_in_pipe(HANDLE pipe) {
  DWORD waiting = 0;
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
    return last_error_failure();
  }
  return static_cast<std::uint32_t>(waiting);
}

}  // namespace kestrane::platform::windows
