#pragma once

#include <string_view>

#include "util/result.h"

namespace kestrane::guards {

// The guard every path passes before the system opens, creates or checks what
// it names: the text rules of check_local_path_text, then a walk from the
// object up to its drive root that refuses any reparse point on the way
// ("REPARSE_PATH_REFUSED", the one nearest the object first). Only the object
// itself may be missing; a failed read of an ancestor, or of the object for a
// reason other than its absence, is "PATH_METADATA_FAILED" with the OS number.
// It opens nothing for writing and keeps no handle, so a path valid now may be
// refused later: callers also open without following reparse points.
util::Result<void> validate_local_path(std::string_view path);

// validate_local_path for a name directly inside a folder that the caller has
// just validated and found a plain folder: the text rules apply to the whole
// path, but only the object itself is looked at, since the walk above it
// would look at that folder's ancestors again.
util::Result<void> validate_local_member(std::string_view path);

}  // namespace kestrane::guards
