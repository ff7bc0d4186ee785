#include "platform/windows/win32.h"
// The shell's headers after windows.h; initguid.h first makes the folder
// identifiers defined here, without a library that carries them.
#include <initguid.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/backend.h"
#include "platform/platform_error.h"

namespace kestrane::platform::backend {
namespace {

// CoTaskMemFree on the text the shell allocated, on every path.
struct ShellText {
  PWSTR text = nullptr;
  ShellText() = default;
  ShellText(const ShellText&) = delete;
  ShellText& operator=(const ShellText&) = delete;
  ~ShellText() { ::CoTaskMemFree(text); }
};

// The Windows number inside a failed HRESULT when it carries one, the HRESULT
// itself otherwise.
std::uint32_t error_number(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return static_cast<std::uint32_t>(HRESULT_CODE(result));
  return static_cast<std::uint32_t>(result);
}

}  // namespace

util::Result<std::vector<std::uint16_t>> known_folder_units(KnownFolder folder, std::size_t max_units) {
  const KNOWNFOLDERID& id = folder == KnownFolder::program_data ? FOLDERID_ProgramData : FOLDERID_ProgramFiles;
  ShellText path;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &path.text);
  if (FAILED(result)) return platform_error(error_number(result));
  std::vector<std::uint16_t> units;
  // Up to and including the terminator, never past `max_units`.
  for (const wchar_t* unit = path.text; units.size() < max_units; ++unit) {
    units.push_back(static_cast<std::uint16_t>(*unit));
    if (*unit == L'\0') break;
  }
  return units;
}

}  // namespace kestrane::platform::backend
