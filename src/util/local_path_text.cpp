#include "util/local_path_text.h"

#include <array>

#include "util/codes.h"
#include "util/path_text.h"
#include "util/text_forms.h"
#include "util/utf8.h"

namespace kestrane::util {
namespace {

std::vector<std::string_view> split_at_separators(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_path_separator(text[i])) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

enum class Prefix { none, drive, unc, verbatim, device };

// The prefix as the Windows path parser sees it. A leading pair of separators
// starts a verbatim ("\\?\"), device ("\\.\") or UNC ("\\server\share") prefix;
// "\\" followed by anything else is a rooted path without a prefix.
Prefix prefix_of(std::string_view path) {
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return Prefix::drive;
  if (path.size() < 2 || !is_path_separator(path[0]) || !is_path_separator(path[1])) return Prefix::none;
  const auto parts = split_at_separators(path.substr(2));
  if (parts.size() >= 2 && parts[0] == "?") return Prefix::verbatim;
  if (parts.size() >= 2 && parts[0] == ".") return Prefix::device;
  if (parts.size() >= 2 && !parts[0].empty() && !parts[1].empty()) return Prefix::unc;
  return Prefix::none;
}

// Every prefix but a bare drive carries its own root; a drive needs a
// separator right after the colon ("C:x" is relative to that drive's
// current folder).
bool is_absolute(std::string_view path, Prefix prefix) {
  if (prefix == Prefix::none) return false;
  if (prefix != Prefix::drive) return true;
  return path.size() >= 3 && is_path_separator(path[2]);
}

bool has_alias_part(std::string_view path) {
  for (const std::string_view part : split_at_separators(path)) {
    if (part == "." || part == "..") return true;
  }
  return false;
}

// Names of devices that every folder seems to contain. COM and LPT take one
// digit 1-9 or a superscript one, two or three (written here in UTF-8).
constexpr std::array<std::string_view, 31> kDeviceNames = {
    "CON",  "PRN",         "AUX",         "NUL",         "CONIN$",      "CONOUT$",     "CLOCK$",     "COM1",
    "COM2", "COM3",        "COM4",        "COM5",        "COM6",        "COM7",        "COM8",       "COM9",
    "LPT1", "LPT2",        "LPT3",        "LPT4",        "LPT5",        "LPT6",        "LPT7",       "LPT8",
    "LPT9", "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};

bool is_device_stem(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  if (stem.empty()) return false;
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const std::string_view device : kDeviceNames) {
    if (stem == device) return true;
  }
  return false;
}

// A trailing blank or full stop is silently trimmed; ':' opens a stream; '*'
// and '?' are wildcards; NUL ends the name early.
bool is_plain_name(std::string_view name) {
  if (name.back() == ' ' || name.back() == '.') return false;
  if (name.find_first_of(std::string_view("\0*:?", 4)) != std::string_view::npos) return false;
  return !is_device_stem(name);
}

}  // namespace

std::string LocalPath::text(std::size_t depth) const {
  std::string path{drive, ':', '\\'};
  for (std::size_t i = 0; i < depth && i < names.size(); ++i) {
    if (i > 0) path += '\\';
    path += names[i];
  }
  return path;
}

bool is_absolute_path(std::string_view path) { return is_absolute(path, prefix_of(path)); }

Result<LocalPath> check_local_path_text(std::string_view path) {
  const ErrorCode alias(codes::PATH_ALIAS_REFUSED);
  const Prefix prefix = prefix_of(path);
  if (!is_absolute(path, prefix)) return codes::ABSOLUTE_PATH_REQUIRED;
  if (!is_valid_utf8(path)) return codes::PATH_UTF8_REQUIRED;
  if (has_alias_part(path)) return alias;
  if (prefix != Prefix::drive) return codes::LOCAL_DRIVE_PATH_REQUIRED;

  LocalPath local{.drive = path[0], .names = {}};
  for (const std::string_view name : split_at_separators(path.substr(3))) {
    if (name.empty()) continue;
    if (!is_plain_name(name)) return alias;
    local.names.emplace_back(name);
  }
  return local;
}

}  // namespace kestrane::util
