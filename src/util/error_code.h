#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kestrane::util {

// The failure value of every operation: an upper-case identifier text, plus the
// operating-system error number when an OS call failed. It travels up unchanged
// and is printed only at the outermost layer.
struct ErrorCode {
  std::string code;
  std::optional<std::uint32_t> os_error;

  ErrorCode() = default;
  explicit ErrorCode(std::string code_text, std::optional<std::uint32_t> os_number = std::nullopt)
      : code(std::move(code_text)), os_error(os_number) {}

  friend bool operator==(const ErrorCode&, const ErrorCode&) = default;
};

}  // namespace kestrane::util
