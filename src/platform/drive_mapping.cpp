/*
 * Maps a Windows drive path onto a host folder tree under the drives root: the drive letter,
 * lowered, is a folder in that root and each later name is a folder below it, so "C:\Users\a"
 * under "/drives" becomes "/drives/c/Users/a". map_path takes the root from the build, or in test
 * builds from KESTRANE_TEST_DRIVES_ROOT.
 */
#include "platform/drive_mapping.h"

#include <cstdlib>

namespace kestrane::platform::detail {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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

bool is_mappable_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  // Only called with a non-empty name, so back() always has a character to read.
  if (name.back() == '.' || name.back() == ' ') return false;
  for (const char c : name) {
    if (is_forbidden_in_name(c)) return false;
  }
  return true;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // A slash is added only when missing, so both "/drives" and "/drives/" join with "c" to
  // "/drives/c".
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

}  // namespace

std::optional<MappedPath> map_drive_path(std::string_view path, std::string_view drives_root) {
  if (drives_root.empty() || drives_root.front() != '/') return std::nullopt;
  // A letter, a colon and a separator are required, so "C:" alone and the drive-relative "C:foo"
  // are both refused.
  if (path.size() < 3 || !is_ascii_letter(path[0]) || path[1] != ':' || !is_separator(path[2])) return std::nullopt;

  // Setting bit 0x20 lowers an ASCII capital and leaves a small letter as it is: 'C' (0x43)
  // becomes 'c' (0x63).
  const char drive = static_cast<char>(path[0] | 0x20);
  MappedPath mapped;
  mapped.host_parent = std::string(drives_root);
  mapped.name = std::string(1, drive);
  mapped.host_path = join(drives_root, mapped.name);
  // With no names after the drive, the result is the drive folder itself, whose parent is the
  // drives root.
  mapped.drive_root = true;

  std::size_t start = 3;
  // Empty names from doubled or trailing separators are skipped, so "C:\a\\b\" maps as "C:\a\b"
  // does; "." and ".." are refused rather than resolved, so no path climbs above its drive folder.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty()) {
      if (!is_mappable_name(name)) return std::nullopt;
      mapped.host_parent = mapped.host_path;
      mapped.name = std::string(name);
      mapped.host_path = join(mapped.host_parent, name);
      mapped.drive_root = false;
    }
    start = end + 1;
  }
  return mapped;
}

std::optional<std::string> drives_root() {
#ifdef KESTRANE_TEST_HOOKS
  if (const char* test_root = std::getenv("KESTRANE_TEST_DRIVES_ROOT"); test_root != nullptr) {
    if (*test_root == '/') return std::string(test_root);
    return std::nullopt;  // a test that set a root it cannot use must not reach the real one
  }
#endif
  return std::string(KESTRANE_POSIX_DRIVES_ROOT);
}

std::optional<MappedPath> map_path(std::string_view path) {
  const auto root = drives_root();
  if (!root) return std::nullopt;
  return map_drive_path(path, *root);
}

}  // namespace kestrane::platform::detail
