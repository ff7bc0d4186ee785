/*
 * Converts text between UTF-8 and the UTF-16 that wide Windows calls use, and builds extended
 * drive paths; a part that fails to convert makes the whole result empty.
 */
#include "platform/windows/wide_text.h"

#include <cstdint>
#include <vector>

#include "util/utf16.h"

namespace kestrane::platform::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows text is UTF-16");

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
  const auto units = util::utf16_from_utf8(text);
  if (!units) return std::nullopt;
  // Each UTF-16 unit is copied into one wchar_t, which the assertion above makes the same size.
  return std::wstring(units->begin(), units->end());
}

std::optional<std::string> utf8_from_wide(std::wstring_view text) {
  const std::vector<std::uint16_t> units(text.begin(), text.end());
  return util::utf8_from_utf16(units);
}

std::optional<std::wstring> wide_path(const DrivePath& path) {
  std::wstring wide = L"\\\\?\\";
  wide += static_cast<wchar_t>(path.drive - 'a' + 'A');
  wide += L":\\";
  for (std::size_t index = 0; index < path.names.size(); ++index) {
    const auto name = wide_from_utf8(path.names[index]);
    if (!name) return std::nullopt;
    if (index > 0) wide += L'\\';
    wide += *name;
  }
  return wide;
}

}  // namespace kestrane::platform::windows
