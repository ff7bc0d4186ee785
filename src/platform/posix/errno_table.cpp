#include "platform/posix/errno_table.h"

#include <cerrno>

#include "platform/windows_numbers.h"

namespace kestrane::platform::posix {

std::uint32_t windows_error_from_errno(int error_number, ErrnoContext context) {
  switch (error_number) {
    case ENOENT:
      return context == ErrnoContext::object || context == ErrnoContext::rename ? win_error::file_not_found
                                                                                : win_error::path_not_found;
    case ENOTDIR:
      if (context == ErrnoContext::listing) return win_error::directory_name_invalid;
      // Renaming a folder onto a file, or a file onto a folder, is refused.
      return context == ErrnoContext::rename ? win_error::access_denied : win_error::path_not_found;
    case EEXIST:
      // rename(2) reports a non-empty target folder as EEXIST or ENOTEMPTY.
      if (context == ErrnoContext::rename) return win_error::dir_not_empty;
      return context == ErrnoContext::new_directory ? win_error::already_exists : win_error::file_exists;
    case ENOTEMPTY:
      return win_error::dir_not_empty;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:
      return win_error::access_denied;
    case EWOULDBLOCK:
    case ETXTBSY:
      return win_error::sharing_violation;
    case EBUSY:
      return win_error::busy;
    case EPIPE:
      return win_error::no_data;
    case ENOSPC:
    case EDQUOT:
      return win_error::disk_full;
    case EIO:
      return win_error::io_device;
    case EROFS:
      return win_error::write_protect;
    case ENAMETOOLONG:
      return win_error::filename_too_long;
    case EMFILE:
    case ENFILE:
      return win_error::too_many_open_files;
    case ENOMEM:
      return win_error::not_enough_memory;
    case EBADF:
      return win_error::invalid_handle;
    case EINVAL:
    case ESPIPE:
      return win_error::invalid_parameter;
    case ELOOP:
      return win_error::cant_resolve_filename;
    case EXDEV:
      return win_error::not_same_device;
    case ENOSYS:
    case EOPNOTSUPP:
      return win_error::not_supported;
    case EFBIG:
      return win_error::file_too_large;
    default:
      return win_error::general_failure;
  }
}

}  // namespace kestrane::platform::posix
