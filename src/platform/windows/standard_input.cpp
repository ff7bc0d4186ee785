#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

bool standard_input_is_byte_pipe() { return false; }
util::Result<std::uint32_t> standard_input_available() { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<std::size_t> read_standard_input(std::span<std::uint8_t>) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace kestrane::platform::backend
