#pragma once

#include <optional>
#include <string>
#include <string_view>

// Emulated drives: `X:\a\b` lives at `<drives root>/x/a/b`.
namespace kestrane::platform::detail {

struct MappedPath {
  std::string host_path;    // the whole mapped path
  std::string host_parent;  // the folder that holds it
  std::string name;         // its last name inside host_parent
  bool drive_root = false;  // the path names `X:\` itself
};

// Maps an absolute drive path under `drives_root` (an absolute host path).
// Refuses, rather than maps, anything that could name something outside the
// drive or that Windows would read differently: a missing or non-letter drive,
// a drive-relative path, "." and ".." names, names with characters Windows
// forbids, names ending in a blank or a full stop.
std::optional<MappedPath> map_drive_path(std::string_view path, std::string_view drives_root);

// The drives root in force: the build's KESTRANE_POSIX_DRIVES_ROOT, or in test
// builds the KESTRANE_TEST_DRIVES_ROOT environment variable when it is set.
std::optional<std::string> drives_root();

// map_drive_path under drives_root().
std::optional<MappedPath> map_path(std::string_view path);

}  // namespace kestrane::platform::detail
