#pragma once

#include <cstdint>

// The one table from POSIX errno values to Windows error numbers.
namespace kestrane::platform::posix {

// Where the errno came from, for the values whose Windows number depends on it.
enum class ErrnoContext {
  object,         // opening the final name: ENOENT is file_not_found, EEXIST file_exists
  path,           // resolving the folders above it: not found is path_not_found
  new_directory,  // creating a folder: EEXIST already_exists, ENOENT path_not_found
  listing,        // listing a folder: ENOTDIR directory_name_invalid
  rename,         // renaming: a non-empty target is dir_not_empty
  socket,         // a socket call: the Winsock numbers
};

std::uint32_t windows_error_from_errno(int error_number, ErrnoContext context);

}  // namespace kestrane::platform::posix
