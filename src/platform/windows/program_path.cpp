#include <string>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/last_error.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {
namespace {

// The longest path Windows gives, in UTF-16 units with the terminator.
constexpr DWORD kLongestPathUnits = 32768;
constexpr DWORD kFirstGuessUnits = MAX_PATH;

}  // namespace

util::Result<std::string> program_path() {
  // A buffer the path fills wholly may have cut it: grow it and ask again.
  for (DWORD size = kFirstGuessUnits;; size *= 2) {
    std::wstring path(size, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) return windows::last_error_failure();
    if (length < size) {
      path.resize(length);
      auto text = windows::utf8_from_wide(path);
      if (!text) return platform_error(ERROR_NO_UNICODE_TRANSLATION);
      return std::move(*text);
    }
    if (size >= kLongestPathUnits) return platform_error(ERROR_INSUFFICIENT_BUFFER);
  }
}

}  // namespace kestrane::platform::backend
