#include <windows.h>

// Laid beside a program as bcrypt.dll, the DLL of the system's random source,
// by the library-loading tests. Loaded by anything, it leaves a file named
// planted-code-ran beside itself, which they look for. It uses no runtime of
// its own, so nothing keeps it from loading.
extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID /*reserved*/) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  static wchar_t mark[MAX_PATH + 32];
  DWORD length = ::GetModuleFileNameW(self, mark, MAX_PATH);
  while (length > 0 && mark[length - 1] != L'\\') --length;
  ::lstrcpyW(mark + length, L"planted-code-ran");
  const HANDLE file = ::CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return TRUE;
}
