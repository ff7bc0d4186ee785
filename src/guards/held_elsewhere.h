#pragma once

#include "platform/windows_numbers.h"
#include "util/error_code.h"

namespace kestrane::guards {

// The operating system's word that another handle holds the file: a sharing
// or lock violation. Anything else leaves open whether anyone holds it.
inline bool is_held_elsewhere(const util::ErrorCode& error) {
  const auto number = error.os_error;
  return number &&
         (*number == platform::win_error::sharing_violation || *number == platform::win_error::lock_violation);
}

}  // namespace kestrane::guards
