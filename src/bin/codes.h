#pragma once

#include "util/error_code.h"

// The error codes of this module; each name is its code text.
namespace kestrane::bin::codes {

// The owner's command line, in the order its checks run.
KESTRANE_ERROR_CODE(FIXED_ARGUMENTS_REQUIRED);
KESTRANE_ERROR_CODE(ARGUMENT_VALUE_REQUIRED);
KESTRANE_ERROR_CODE(ARGUMENT_UTF8_REQUIRED);

// A fence disposition refused with a code that cannot be printed, and the
// mark that a refusal has been printed already, so that no second line follows.
KESTRANE_ERROR_CODE(DISPOSITION_REFUSED);
KESTRANE_ERROR_CODE(DISPOSITION_REFUSED_REPORTED);

}  // namespace kestrane::bin::codes
