#pragma once

#include "util/error_code.h"

// The error codes of the activation helper; each name is its code text.
namespace kestrane::activation::codes {

// Running the packaged owner program for its build report, in the order they can arise.
KESTRANE_ERROR_CODE(FIXED_REPORT_FLAG_REQUIRED);
KESTRANE_ERROR_CODE(FIXED_REPORT_PARENT);
KESTRANE_ERROR_CODE(PRODUCT_BUILD_REPORT_SPAWN);
KESTRANE_ERROR_CODE(PRODUCT_BUILD_REPORT_WAIT);
KESTRANE_ERROR_CODE(OWNED_READONLY_BUILD_REPORT_TIMEOUT);
KESTRANE_ERROR_CODE(PRODUCT_BUILD_REPORT_REFUSED);
KESTRANE_ERROR_CODE(PRODUCT_BUILD_REPORT_OUTPUT);
KESTRANE_ERROR_CODE(PRODUCT_BUILD_REPORT_BOUND);
KESTRANE_ERROR_CODE(PRODUCT_BUILD_REPORT_SCHEMA);

}  // namespace kestrane::activation::codes
