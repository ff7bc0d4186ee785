#pragma once

#include <cstdint>

#include "platform/codes.h"
#include "util/error_code.h"

namespace kestrane::platform {

// Every failure of the seam is PLATFORM_CALL_FAILED with the Windows error
// number; callers map the number to a code of their own.
inline util::ErrorCode platform_error(std::uint32_t windows_error) {
  return util::ErrorCode(codes::PLATFORM_CALL_FAILED, windows_error);
}

}  // namespace kestrane::platform
