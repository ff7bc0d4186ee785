#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/fault_injection.h"

// Where the backend asks whether a call is to fail. Without test hooks the
// answers are constant and the compiler removes the questions.
namespace kestrane::platform::detail {

struct WriteFault {
  std::size_t kept_bytes = 0;
  std::uint32_t windows_error = 0;
};

#ifdef KESTRANE_TEST_HOOKS
// Counts one call of `kind`; the Windows error it must fail with, if planned.
std::optional<std::uint32_t> injected_failure(FaultKind kind);
// Counts one write; the tear or failure planned for it, if any.
std::optional<WriteFault> injected_write_fault();
#else
inline std::optional<std::uint32_t> injected_failure(FaultKind) { return std::nullopt; }
inline std::optional<WriteFault> injected_write_fault() { return std::nullopt; }
#endif

}  // namespace kestrane::platform::detail
