/*
 * Reads Windows drive path texts into a lower-case drive letter and a list of names, refusing text
 * that could leave the drive or that Windows would read differently. parse_drive_path checks the
 * `X:` prefix and its separator, splits the rest at each separator util::is_path_separator
 * accepts, and passes every non-empty name to is_plain_name, which also rejects control bytes and
 * the characters Windows reads as streams or wildcards.
 */
#include "platform/drive_path.h"

#include "util/path_text.h"
#include "util/text_forms.h"

namespace kestrane::platform {
namespace {

// Characters that Windows refuses in a name, or reads as a stream or wildcard.
bool is_forbidden_in_name(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20) return true;
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (const char c : name) {
    if (is_forbidden_in_name(c) || util::is_path_separator(c)) return false;
  }
  return true;
}

std::optional<DrivePath> parse_drive_path(std::string_view path) {
  if (path.size() < 3 || !util::is_ascii_letter(path[0]) || path[1] != ':' || !util::is_path_separator(path[2]))
    return std::nullopt;
  // Setting the 0x20 bit lowers an ASCII letter: 'C' (0x43) becomes 'c' (0x63), and 'c' stays as
  // it is.
  DrivePath parsed{.drive = static_cast<char>(path[0] | 0x20), .names = {}};
  std::size_t start = 3;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !util::is_path_separator(path[end])) ++end;
    const std::string_view name = path.substr(start, end - start);
    // Doubled and trailing separators give empty names that are skipped, so `C:\a\\b\` reads as
    // the names a and b.
    if (!name.empty()) {
      if (!is_plain_name(name)) return std::nullopt;
      parsed.names.emplace_back(name);
    }
    start = end + 1;
  }
  return parsed;
}

}  // namespace kestrane::platform
