#pragma once

#include "util/error_code.h"

// The error codes of this module; each name is its code text.
namespace kestrane::platform::codes {

KESTRANE_ERROR_CODE(PLATFORM_CALL_FAILED);

}  // namespace kestrane::platform::codes
