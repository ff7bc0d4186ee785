#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "util/result.h"

// Folders by Windows path text. Failures carry the Windows error number.
namespace kestrane::platform {

// Creates one folder; its parent must exist (path_not_found otherwise) and the
// name must be free (already_exists otherwise, whatever holds it). The folder
// gets no more access than its parent lets new objects inherit, and the parent
// is flushed, so the new name survives a crash. A drive root is never made
// (access_denied), nor moved by a rename.
util::Result<void> create_directory(std::string_view path);

// The names in a folder, without "." and "..", in the order the file system
// gives them. Names are the raw bytes stored on disk. A link at the final name is
// not followed (cant_access_file).
util::Result<std::vector<std::string>> list_directory(std::string_view path);

// Renames `from` to `to`, replacing an empty folder at `to`; a folder at `to`
// that holds anything is never replaced (dir_not_empty). Both parents are
// flushed afterwards. As on Windows, nothing held moves: while a data handle
// of the seam, in this process or another, is open on `from`, on anything
// below it, or on an empty folder at `to`, the rename is refused with
// sharing_violation. (Processes that bypass the seam are beyond its reach.)
util::Result<void> rename_directory_replace(std::string_view from, std::string_view to);

// Renames the file or folder `from` to `to`, never replacing anything at `to`
// (already_exists), as MoveFileExW without MOVEFILE_REPLACE_EXISTING. As for
// the rename above, nothing held moves (sharing_violation), and both parents
// are flushed afterwards.
util::Result<void> rename_no_replace(std::string_view from, std::string_view to);

// Attributes and reparse tag of the object at `path` itself, never following a
// link. A missing object or parent fails with file_not_found or path_not_found,
// which callers tell from other failures by the number.
util::Result<AttributeTagInformation> path_attributes_no_follow(std::string_view path);

}  // namespace kestrane::platform
