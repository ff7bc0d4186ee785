#pragma once

#include <cstdint>

#include "util/error_code.h"

namespace kestrane::platform {

// Every failure of the seam has this code text and carries the Windows error
// number; callers map the number to a code of their own.
inline constexpr const char* platform_call_failed = "PLATFORM_CALL_FAILED";

inline util::ErrorCode platform_error(std::uint32_t windows_error) {
  return util::ErrorCode(platform_call_failed, windows_error);
}

}  // namespace kestrane::platform
