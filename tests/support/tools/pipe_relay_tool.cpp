// kestrane_pipe_relay: runs a Windows program as a supervisor on Windows
// runs it, its standard input and output each an anonymous pipe made by
// CreatePipe, and relays this process's standard input to the program and the
// program's output back. TEST ONLY: under wine a host pipe reads as a pipe
// that no pipe call can query (GetNamedPipeInfo and PeekNamedPipe fail), so
// the owner program, which asks them, needs pipes of wine's own.
//
//   kestrane_pipe_relay PROGRAM [ARGUMENT...]
//
// Exits with the program's exit code, or 99 when it cannot start it.
#include "platform/windows/command_line.h"
#include "platform/windows/win32.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include <array>
#include <string>
#include <thread>

namespace {

constexpr int kCannotStart = 99;

// Copies everything `from` gives into `to` until `from` ends or `to` fails.
void copy_stream(HANDLE from, HANDLE to) {
  std::array<char, 4096> buffer{};
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) || count == 0) return;
    for (DWORD written = 0; written < count;) {
      DWORD now = 0;
      if (!::WriteFile(to, buffer.data() + written, count - written, &now, nullptr)) return;
      written += now;
    }
  }
}

// A pipe, [0] reading and [1] writing, of which the child inherits only the
// end that is not `kept_end`.
bool make_pipe(std::array<HANDLE, 2>& ends, std::size_t kept_end) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&ends[0], &ends[1], &inheritable, 0)) return false;
  return ::SetHandleInformation(ends[kept_end], HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2) return kCannotStart;
  std::wstring command_line;
  for (int i = 1; i < count; ++i) {
    command_line += (i > 1 ? L" " : L"") + kestrane::platform::windows::quoted_argument(arguments[i]);
  }

  std::array<HANDLE, 2> input{};
  std::array<HANDLE, 2> output{};
  if (!make_pipe(input, 1) || !make_pipe(output, 0)) return kCannotStart;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input[0];
  startup.hStdOutput = output[1];
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(arguments[1], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return kCannotStart;
  }
  // The child holds its ends now; ours would keep its streams from ending.
  ::CloseHandle(input[0]);
  ::CloseHandle(output[1]);
  ::CloseHandle(started.hThread);

  std::thread feeder([&] {
    copy_stream(::GetStdHandle(STD_INPUT_HANDLE), input[1]);
    ::CloseHandle(input[1]);
  });
  feeder.detach();
  copy_stream(output[0], ::GetStdHandle(STD_OUTPUT_HANDLE));
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(started.hProcess, &exit_code);
  return static_cast<int>(exit_code);
}
