#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/drive_path.h"

// Emulated drives: `X:\a\b` lives at `<drives root>/x/a/b`.
namespace kestrane::platform::posix {

struct MappedPath {
  std::string host_path;    // the whole mapped path
  std::string host_parent;  // the folder that holds it
  std::string name;         // its last name inside host_parent
  bool drive_root = false;  // the path names `X:\` itself
};

// `path` under `drives_root`, which must be an absolute host path.
std::optional<MappedPath> map_to_host(const DrivePath& path, std::string_view drives_root);

// A path text read by parse_drive_path and mapped under `drives_root`.
std::optional<MappedPath> map_drive_path(std::string_view path, std::string_view drives_root);

// The value of a search path variable as a host program is to read it. A
// text that looks like a Windows search path (a backslash or a ';' anywhere,
// or a drive letter and colon at its start or after a ':') gives each of its
// folders, separated by ';', mapped under `drives_root`, separated by ':',
// and skips its empty entries, as Windows does (here an empty entry would
// name the working folder). Nothing when one of its folders is no drive path
// or cannot be mapped (no usable `drives_root`), when it has no folder at all
// (an empty host search path names the working folder too), or when a host
// path holds ':', which would split it. Any other text is the host's own
// search path, and is given as it is.
std::optional<std::string> host_search_path(std::string_view search_path, std::string_view drives_root);

// The drives root in force: the build's KESTRANE_POSIX_DRIVES_ROOT, or in test
// builds the KESTRANE_TEST_DRIVES_ROOT environment variable when it is set.
std::optional<std::string> drives_root();

// map_to_host under drives_root().
std::optional<MappedPath> map_path(const DrivePath& path);

}  // namespace kestrane::platform::posix
