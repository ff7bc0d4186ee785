#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/windows_numbers.h"
#include "util/error_code.h"

namespace kestrane::guards {

// The operating system's word that nothing stands at a path: file, path,
// drive, network path or network name not found. Any other failure leaves
// open whether something is there.
inline bool is_not_found(const util::ErrorCode& error) {
  constexpr std::array<std::uint32_t, 5> kNotFound = {
      platform::win_error::file_not_found, platform::win_error::path_not_found, platform::win_error::invalid_drive,
      platform::win_error::bad_net_path, platform::win_error::bad_net_name};
  return error.os_error && std::find(kNotFound.begin(), kNotFound.end(), *error.os_error) != kNotFound.end();
}

}  // namespace kestrane::guards
