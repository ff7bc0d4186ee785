#pragma once

#include <cstdint>
#include <optional>

#include "util/result.h"

// Results of the seam's calls, taken so that a failure fails the test: value()
// on a failure would end the program, which wine may turn into a hang.
namespace kestrane::platform::testing {

// The Windows error a failed call carries; none when it succeeded.
template <typename T>
std::optional<std::uint32_t> error_of(const util::Result<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error().os_error;
}

// The value of a call that succeeded; none when it failed.
template <typename T>
std::optional<T> value_of(const util::Result<T>& result) {
  if (!result.ok()) return std::nullopt;
  return *result;
}

}  // namespace kestrane::platform::testing
