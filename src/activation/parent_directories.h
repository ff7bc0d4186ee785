#pragma once

#include <string_view>
#include <vector>

#include "platform/file.h"
#include "util/result.h"

namespace kestrane::activation {

// Every ancestor folder of `path` taken textually, nearest first, up to and
// including its drive's root, each held open so that no one can delete or
// move it while the list lives. The path passes the path guard first (its
// last component may be missing); an ancestor that cannot be opened is
// "PACKAGE_PARENT_HOLD", one that is not a folder or is a reparse point
// "PACKAGE_PARENT_REPARSE_OR_TYPE".
util::Result<std::vector<platform::FileHandle>> hold_parent_directories(std::string_view path);

// Holds the folder at `path` itself the same way; none when it cannot be opened.
util::Result<platform::FileHandle> hold_directory(std::string_view path);

}  // namespace kestrane::activation
