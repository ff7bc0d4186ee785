#include "platform/windows/win32.h"
// After windows.h, which they build on.
#include <bcrypt.h>
#include <ntsecapi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "platform/backend.h"
#include "platform/platform_error.h"

namespace kestrane::platform::backend {
namespace {

// Both calls take the length as a ULONG.
constexpr std::size_t kLargestRequest = 0xFFFF'FFFFu;

using GenerateRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// The system folder's bcrypt.dll, named by its full path: a bare name goes to
// whatever an activation context in force redirects it to (a file of a
// manifest's assembly, in the manifest's folder) before any folder a search
// takes. None when the system folder's path is not to be had.
HMODULE load_system_bcrypt() {
  std::array<wchar_t, MAX_PATH> folder{};
  const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length == 0 || length >= folder.size()) return nullptr;
  const std::wstring path = std::wstring(folder.data(), length) + L"\\bcrypt.dll";
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// BCryptGenRandom, from the system folder's bcrypt.dll, loaded at the first
// draw and kept: bcrypt.dll is not among the DLLs the system always maps from
// its own folder, so the program does not import it (an import would be
// looked for beside the program before main could restrict the search). None
// when the DLL or the call is not there.
GenerateRandom preferred_generator() {
  static const auto call = [] {
    const HMODULE library = load_system_bcrypt();
    const FARPROC found = library != nullptr ? ::GetProcAddress(library, "BCryptGenRandom") : nullptr;
    return reinterpret_cast<GenerateRandom>(reinterpret_cast<void*>(found));
  }();
  return call;
}

bool fill_from_preferred_generator(std::span<std::uint8_t> buffer) {
  const GenerateRandom generate = preferred_generator();
  return generate != nullptr && BCRYPT_SUCCESS(generate(nullptr, buffer.data(), static_cast<ULONG>(buffer.size()),
                                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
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
