#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/windows/argument_text.h"
#include "platform/windows/last_error.h"
#include "platform/windows/win32.h"
// After windows.h, which it builds on.
#include <shellapi.h>

namespace kestrane::platform::backend {

// argv is the ANSI code page's rendering of the command line: the wide one
// is read instead.
util::Result<std::vector<std::string>> program_arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return windows::last_error_failure();
  const std::span<wchar_t*> all(wide, static_cast<std::size_t>(count));
  std::vector<std::string> arguments;
  // The first is the program's name, cut by rules of its own.
  for (const wchar_t* argument : all.subspan(all.empty() ? 0 : 1)) {
    arguments.push_back(windows::argument_text(argument));
  }
  ::LocalFree(wide);
  return arguments;
}

}  // namespace kestrane::platform::backend
