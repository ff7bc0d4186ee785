#include "platform/windows/win32.h"
// After windows.h, which they build on.
#include <bcrypt.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cstddef>

#include "platform/backend.h"
#include "platform/platform_error.h"

namespace kestrane::platform::backend {
namespace {

// Both calls take the length as a ULONG.
constexpr std::size_t kLargestRequest = 0xFFFF'FFFFu;

bool fill_from_preferred_generator(std::span<std::uint8_t> buffer) {
  return BCRYPT_SUCCESS(
      ::BCryptGenRandom(nullptr, buffer.data(), static_cast<ULONG>(buffer.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace

util::Result<void> random_bytes(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    const auto part = buffer.first(std::min(buffer.size(), kLargestRequest));
    // When the preferred generator fails, the older interface fills the same bytes.
    if (!fill_from_preferred_generator(part) && !::RtlGenRandom(part.data(), static_cast<ULONG>(part.size()))) {
      const DWORD error = ::GetLastError();
      return platform_error(error != ERROR_SUCCESS ? static_cast<std::uint32_t>(error) : ERROR_GEN_FAILURE);
    }
    buffer = buffer.subspan(part.size());
  }
  return {};
}

}  // namespace kestrane::platform::backend
