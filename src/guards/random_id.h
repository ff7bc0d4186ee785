#pragma once

#include <string>

#include "util/result.h"

namespace kestrane::guards {

// 16 fresh bytes of the operating system's random source as 32 lower-case hex
// characters: log ids, staging names and session handles. "RANDOM_FAILED" when
// the source fails.
util::Result<std::string> random_hex_id();

}  // namespace kestrane::guards
