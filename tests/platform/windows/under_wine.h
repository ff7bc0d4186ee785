#pragma once

#include "platform/windows/win32.h"

namespace kestrane::platform::testing {

// Whether the tests run under wine, which differs from Windows in a few
// behaviours a test then cannot show.
inline bool under_wine() {
  const HMODULE system = ::GetModuleHandleW(L"ntdll.dll");
  return system != nullptr && ::GetProcAddress(system, "wine_get_version") != nullptr;
}

}  // namespace kestrane::platform::testing
