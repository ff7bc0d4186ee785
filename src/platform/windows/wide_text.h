#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/drive_path.h"

// Text as the wide Windows calls take and give it: UTF-16 in wchar_t, which
// is two bytes wide on Windows.
namespace kestrane::platform::windows {

// None when `text` is not well-formed UTF-8.
std::optional<std::wstring> wide_from_utf8(std::string_view text);

// None when `text` holds an unpaired surrogate.
std::optional<std::string> utf8_from_wide(std::wstring_view text);

// `\\?\X:\a\b` (`\\?\X:\` for the drive's root): the extended form, which
// Windows takes as it stands, without reading "." or ".." or trimming blanks,
// and without the length limit of the plain form. None when a name is not
// well-formed UTF-8.
std::optional<std::wstring> wide_path(const DrivePath& path);

}  // namespace kestrane::platform::windows
