#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Windows path texts the seam takes: a drive letter, a separator, and the
// names below the drive's root.
namespace kestrane::platform {

struct DrivePath {
  char drive = 'c';                // lower case
  std::vector<std::string> names;  // none for the drive's root itself

  bool is_drive_root() const { return names.empty(); }
};

// Reads `X:\a\b` (either separator, empty names skipped). Refuses what could
// name something outside the drive or what Windows would read differently: a
// missing or non-letter drive, a drive-relative path, "." and ".." names,
// names with characters Windows forbids, names ending in a blank or a full
// stop.
std::optional<DrivePath> parse_drive_path(std::string_view path);

// One name inside a folder, as parse_drive_path reads each name of a path: not
// empty, no separator, neither "." nor "..", no character Windows forbids, no
// blank or full stop at its end.
bool is_plain_name(std::string_view name);

}  // namespace kestrane::platform
