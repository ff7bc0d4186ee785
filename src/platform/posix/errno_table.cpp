/*
 * Turns a POSIX errno into the Windows error number a caller expects. A socket call's errno goes
 * wholly to the Winsock table. Every other call shares one table, where ENOENT, ENOTDIR and EEXIST
 * take the number their context calls for. Any errno missing from a table becomes a general
 * failure number.
 */
#include "platform/posix/errno_table.h"

#include <cerrno>

#include "platform/windows_numbers.h"

namespace kestrane::platform::posix {
namespace {

// An errno not listed here becomes system_call_failure.
std::uint32_t winsock_error_from_errno(int error_number) {
  switch (error_number) {
    case EINTR:
      return winsock_error::interrupted;
    case EACCES:
    case EPERM:
      return winsock_error::access_denied;
    case EFAULT:
      return winsock_error::bad_address;
    case EINVAL:
      return winsock_error::invalid_argument;
    case EMFILE:
    case ENFILE:
      return winsock_error::too_many_sockets;
    case EWOULDBLOCK:
      // A blocking call whose send or receive timeout ran out.
      return winsock_error::timed_out;
    case EINPROGRESS:
      return winsock_error::in_progress;
    case EALREADY:
      return winsock_error::already;
    case EBADF:
    case ENOTSOCK:
      return winsock_error::not_a_socket;
    case EMSGSIZE:
      return winsock_error::message_size;
    case ENOPROTOOPT:
      return winsock_error::no_protocol_option;
    case EAFNOSUPPORT:
      return winsock_error::family_not_supported;
    case EADDRINUSE:
      return winsock_error::address_in_use;
    case EADDRNOTAVAIL:
      return winsock_error::address_not_available;
    case ENETDOWN:
      return winsock_error::network_down;
    case ENETUNREACH:
      return winsock_error::network_unreachable;
    case ENETRESET:
      return winsock_error::network_reset;
    case ECONNABORTED:
      return winsock_error::connection_aborted;
    case ECONNRESET:
    // Linux reports a send after the peer's reset as EPIPE; Winsock goes on
    // reporting the reset. (A send after our own shutdown, which is also EPIPE,
    // is never made.)
    case EPIPE:
      return winsock_error::connection_reset;
    case ENOBUFS:
    case ENOMEM:
      return winsock_error::no_buffer_space;
    case EISCONN:
      return winsock_error::is_connected;
    case ENOTCONN:
      return winsock_error::not_connected;
    case ESHUTDOWN:
      return winsock_error::shut_down;
    case ETIMEDOUT:
      return winsock_error::timed_out;
    case ECONNREFUSED:
      return winsock_error::connection_refused;
    case EHOSTDOWN:
      return winsock_error::host_down;
    case EHOSTUNREACH:
      return winsock_error::host_unreachable;
    default:
      return winsock_error::system_call_failure;
  }
}

}  // namespace

std::uint32_t windows_error_from_errno(int error_number, ErrnoContext context) {
  // The socket context never reaches the file table below.
  if (context == ErrnoContext::socket) return winsock_error_from_errno(error_number);
  switch (error_number) {
    case ENOENT:
      // Missing final names (object, rename) are file_not_found, and missing folders (path,
      // new_directory, listing) are path_not_found. For example, opening a missing file in an
      // existing folder with ErrnoContext::object gives file_not_found.
      return context == ErrnoContext::object || context == ErrnoContext::rename ? win_error::file_not_found
                                                                                : win_error::path_not_found;
    case ENOTDIR:
      // Listing something that is not a folder is an invalid folder name, not a missing path.
      if (context == ErrnoContext::listing) return win_error::directory_name_invalid;
      // Renaming a folder onto a file, or a file onto a folder, is refused.
      return context == ErrnoContext::rename ? win_error::access_denied : win_error::path_not_found;
    case EEXIST:
      // rename(2) reports a non-empty target folder as EEXIST or ENOTEMPTY.
      if (context == ErrnoContext::rename) return win_error::dir_not_empty;
      // A create-new open whose name is taken gives file_exists, while making a folder that exists
      // gives already_exists.
      return context == ErrnoContext::new_directory ? win_error::already_exists : win_error::file_exists;
    case ENOTEMPTY:
      return win_error::dir_not_empty;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:
      return win_error::access_denied;
    // A non-blocking flock refused because another open holds the share lock fails with
    // EWOULDBLOCK; it becomes the sharing violation a Windows share mode gives.
    case EWOULDBLOCK:
    case ETXTBSY:
      return win_error::sharing_violation;
    case EBUSY:
      return win_error::busy;
    // Outside sockets, a write to a pipe with no reader means no data.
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
    // Seeking something that cannot seek, such as a pipe, is an invalid parameter.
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
      // Anything not listed here is a general failure.
      return win_error::general_failure;
  }
}

}  // namespace kestrane::platform::posix
