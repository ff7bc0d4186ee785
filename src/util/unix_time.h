#pragma once

#include <cstdint>

namespace kestrane::util {

// The whole Unix second that holds a time in Unix milliseconds, rounded toward
// negative infinity, so a time just before 1970 falls in second -1, not 0.
// Validity windows are judged in these seconds.
constexpr std::int64_t floor_unix_seconds(std::int64_t unix_ms) {
  const std::int64_t seconds = unix_ms / 1000;
  return unix_ms % 1000 < 0 ? seconds - 1 : seconds;
}

}  // namespace kestrane::util
