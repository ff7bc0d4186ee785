#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kestrane::util {

// A path that passed the text rules: a drive letter and the names below the
// drive's root, none empty, each naming exactly one object.
struct LocalPath {
  char drive = 'C';
  std::vector<std::string> names;

  // The path of the object `depth` names below the drive root, written with
  // backslashes: depth 0 is "C:\", depth names.size() the object itself.
  std::string text(std::size_t depth) const;
};

// An absolute path as the system reads one: a drive letter with the root
// separator after its colon, or a prefix that carries its own root ("\\server\share",
// "\\?\", "\\.\"). It touches no disk.
bool is_absolute_path(std::string_view path);

// The text rules of a local path, in order: absolute; valid UTF-8; no "." or
// ".." part; a drive-letter prefix; no name that the file system would trim,
// redirect to a stream or to a device. Both "\" and "/" separate names.
// Errors: "ABSOLUTE_PATH_REQUIRED", "PATH_UTF8_REQUIRED", "PATH_ALIAS_REFUSED",
// "LOCAL_DRIVE_PATH_REQUIRED". It touches no disk.
Result<LocalPath> check_local_path_text(std::string_view path);

}  // namespace kestrane::util
