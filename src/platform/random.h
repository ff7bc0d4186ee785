#pragma once

#include <cstdint>
#include <span>

#include "util/result.h"

namespace kestrane::platform {

// Fills `buffer` from the operating system's random source.
util::Result<void> random_bytes(std::span<std::uint8_t> buffer);

}  // namespace kestrane::platform
