#pragma once

#include "util/error_code.h"

namespace kestrane::chained_log {

// A failed platform call reported under this store's own code, keeping the
// operating system's error number when the call gave one.
inline util::ErrorCode recode(const util::ErrorCode& failure, util::Code code) {
  return util::ErrorCode(code, failure.os_error);
}

}  // namespace kestrane::chained_log
