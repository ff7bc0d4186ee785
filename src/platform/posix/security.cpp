/*
 * Reads a POSIX object's security back in Windows terms. object_security stats the handle's
 * descriptor and builds allow entries from its access ACL or, lacking one, from its mode bits. For
 * a folder it then adds the inheritable entries of its default ACL, and it encodes the whole list
 * as a DACL beside an owner SID derived from the uid. Attributes are read through the descriptor,
 * or through its /proc link when the descriptor cannot read them.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/object.h"
#include "platform/posix/sid_mapping.h"
#include "platform/windows_numbers.h"
#include "util/acl_codec.h"

namespace kestrane::platform::backend {
namespace {

// Reads an extended attribute through the descriptor, or through its /proc
// name when the descriptor was opened for attributes only (O_PATH).
ssize_t read_attribute(int descriptor, const char* name, void* buffer, std::size_t size) {
  const ssize_t count = ::fgetxattr(descriptor, name, buffer, size);
  // EBADF is what fgetxattr gives on an O_PATH descriptor; any other result, success included, is
  // returned as it is.
  if (count >= 0 || errno != EBADF) return count;
  const std::string proc_name = "/proc/self/fd/" + std::to_string(descriptor);
  return ::getxattr(proc_name.c_str(), name, buffer, size);
}

// ENOTSUP is EOPNOTSUPP on Linux.
bool means_no_acl(int error_number) { return error_number == ENODATA || error_number == EOPNOTSUPP; }

// The raw value of a POSIX ACL attribute; none when the object has no such ACL.
util::Result<std::optional<util::Bytes>> posix_acl(int descriptor, const char* name) {
  // A first read with no buffer asks only for the size. If the value grows before the second read,
  // that read fails and is reported; if it shrinks, the resize below trims to what was read.
  const ssize_t size = read_attribute(descriptor, name, nullptr, 0);
  if (size < 0) {
    if (means_no_acl(errno)) return std::optional<util::Bytes>();
    return posix::errno_failure(posix::ErrnoContext::object);
  }
  util::Bytes value(static_cast<std::size_t>(size));
  const ssize_t count = read_attribute(descriptor, name, value.data(), value.size());
  if (count < 0) {
    if (means_no_acl(errno)) return std::optional<util::Bytes>();
    return posix::errno_failure(posix::ErrnoContext::object);
  }
  value.resize(static_cast<std::size_t>(count));
  return std::optional<util::Bytes>(std::move(value));
}

util::Result<std::vector<util::AclEntry>> access_entries(int descriptor, const struct stat& status) {
  // A link's entries come from its mode alone, and no attribute is read for it.
  if (S_ISLNK(status.st_mode)) return posix::entries_from_mode(status.st_uid, status.st_gid, status.st_mode);
  auto acl = posix_acl(descriptor, posix::access_acl_attribute);
  if (!acl) return acl.error();
  if (!*acl) return posix::entries_from_mode(status.st_uid, status.st_gid, status.st_mode);
  auto entries = posix::entries_from_posix_acl(status.st_uid, status.st_gid, status.st_mode, **acl);
  if (!entries) return platform_error(win_error::invalid_acl);
  return std::move(*entries);
}

// A folder's entries for itself, then the inherit-only entries of its default
// ACL, which everything created in it gets.
util::Result<std::vector<util::AclEntry>> dacl_entries(int descriptor, const struct stat& status) {
  auto entries = access_entries(descriptor, status);
  // A failed read, or any object that is not a folder, ends with the access entries alone.
  if (!entries || !S_ISDIR(status.st_mode)) return entries;
  const auto inheritable_acl = posix_acl(descriptor, posix::default_acl_attribute);
  if (!inheritable_acl) return inheritable_acl.error();
  if (!*inheritable_acl) return entries;
  const auto inheritable = posix::inheritable_entries_from_posix_acl(**inheritable_acl);
  if (!inheritable) return platform_error(win_error::invalid_acl);
  entries->insert(entries->end(), inheritable->begin(), inheritable->end());
  return entries;
}

}  // namespace

util::Result<RawObjectSecurity> object_security(const FileHandle& handle) {
  const int descriptor = posix::descriptor_of(handle);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return posix::errno_failure(posix::ErrnoContext::object);
  const auto entries = dacl_entries(descriptor, status);
  if (!entries) return entries.error();
  auto dacl = util::encode_acl(*entries);
  if (!dacl) return platform_error(win_error::invalid_acl);
  // The owner SID comes from the uid; uid 0 maps to the local system.
  return RawObjectSecurity{posix::sid_for_uid(status.st_uid), std::move(*dacl)};
}

// Uses the effective uid, the one the process's accesses are checked against.
util::Result<std::string> process_user_sid() { return posix::sid_for_uid(::geteuid()); }

}  // namespace kestrane::platform::backend
