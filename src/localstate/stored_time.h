#pragma once

#include <cstdint>

namespace kestrane::localstate {

// A clock reading as the records store it: a negative value becomes 0.
constexpr std::uint64_t stored_unix_ms(std::int64_t now_unix_ms) {
  return now_unix_ms < 0 ? 0 : static_cast<std::uint64_t>(now_unix_ms);
}

}  // namespace kestrane::localstate
