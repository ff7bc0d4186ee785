#include <algorithm>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/pipe_peek.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {
namespace {

// Asked afresh at every call: whoever holds the process's standard input
// (SetStdHandle) decides what it is.
HANDLE standard_input() { return ::GetStdHandle(STD_INPUT_HANDLE); }

bool is_usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

bool standard_input_is_byte_pipe() {
  const HANDLE input = standard_input();
  if (!is_usable(input) || ::GetFileType(input) != FILE_TYPE_PIPE) return false;
  DWORD flags = 0;
  return ::GetNamedPipeInfo(input, &flags, nullptr, nullptr, nullptr) && (flags & PIPE_TYPE_MESSAGE) == 0;
}

util::Result<std::uint32_t> standard_input_available() { return windows::bytes_waiting_in_pipe(standard_input()); }

util::Result<std::size_t> read_standard_input(std::span<std::uint8_t> buffer) {
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  DWORD count = 0;
  if (::ReadFile(standard_input(), buffer.data(), wanted, &count, nullptr)) return std::size_t{count};
  const DWORD error = ::GetLastError();
  // A pipe whose writing end has gone, with nothing left in it: the end of input.
  if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
  return platform_error(static_cast<std::uint32_t>(error));
}

}  // namespace kestrane::platform::backend
