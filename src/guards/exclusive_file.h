#pragma once

#include <string_view>

#include "platform/file.h"
#include "util/result.h"

namespace kestrane::guards {

enum class ExclusiveOpen { create_new, open_existing };

// Opens a file the system owns for reading and writing with no sharing at all,
// so no other handle, in this process or another, can open it while the
// returned one lives. Never follows a reparse point and makes no identity
// check; the caller has validated the path. A failure is
// "EXCLUSIVE_FILE_OPEN_REFUSED" with the OS number: 32 or 33 when another
// handle holds the file, 80 when create_new finds it, 2 when open_existing
// does not.
util::Result<platform::FileHandle> open_file_exclusive(std::string_view path, ExclusiveOpen how);

// The folder at `path`, held so that files can be made in it without reaching
// it by its path again (create_file_exclusive_in). The hold shares everything,
// so it refuses no other open; a link at the name is refused, never entered.
// A failure is "EXCLUSIVE_FILE_OPEN_REFUSED" with the OS number.
util::Result<platform::FileHandle> hold_folder_for_creates(std::string_view path);

// As open_file_exclusive with create_new, for the new file `name` inside the
// folder that `folder` holds (hold_folder_for_creates).
util::Result<platform::FileHandle> create_file_exclusive_in(const platform::FileHandle& folder, std::string_view name);

}  // namespace kestrane::guards
