#pragma once

#include <string_view>

#include "util/result.h"

namespace kestrane::guards {

// Creates exactly one folder that must not exist yet, in an existing parent; it
// inherits the parent's access rules. Any failure, an existing name included,
// is "NEW_DIRECTORY_REQUIRED" with the OS number (183 for an existing name, 3
// for a missing parent). The caller has validated the path.
util::Result<void> create_new_directory(std::string_view path);

}  // namespace kestrane::guards
