#include "platform/backend.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {
namespace {

using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up, not linked: systems before Windows 10 1607 lack the call, and a
// program that names it could not start there.
SetThreadDescriptionCall set_thread_description() {
  static const auto call = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetThreadDescriptionCall>(reinterpret_cast<void*>(found));
  }();
  return call;
}

}  // namespace

void name_current_thread(std::string_view name) {
  const auto call = set_thread_description();
  const auto wide = windows::wide_from_utf8(name);
  if (call == nullptr || !wide) return;
  (void)call(::GetCurrentThread(), wide->c_str());
}

}  // namespace kestrane::platform::backend
