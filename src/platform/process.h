#pragma once

#include <cstdint>

namespace kestrane::platform {

// This process's identifier, as GetCurrentProcessId gives it.
std::uint32_t current_process_id();

}  // namespace kestrane::platform
