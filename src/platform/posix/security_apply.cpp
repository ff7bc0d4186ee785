#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/descriptor.h"
#include "platform/posix/security_realisation.h"
#include "platform/posix/sid_mapping.h"

namespace kestrane::platform::posix {
namespace {

// Removes an ACL attribute the object got from its folder's default ACL; an
// object without one is as wanted.
util::Result<void> remove_acl(int descriptor, const char* name) {
  if (::fremovexattr(descriptor, name) == 0 || errno == ENODATA || errno == EOPNOTSUPP) return {};
  return errno_failure(ErrnoContext::object);
}

}  // namespace

util::Result<void> apply_posix_security(int descriptor, const PosixSecurity& security) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return errno_failure(ErrnoContext::object);
  // Owner first: a change of owner clears setgid, which the mode then sets.
  if (::fchown(descriptor, security.uid, security.gid) != 0) return errno_failure(ErrnoContext::object);
  if (S_ISDIR(status.st_mode)) {
    if (auto removed = remove_acl(descriptor, default_acl_attribute); !removed) return removed;
  }
  if (auto removed = remove_acl(descriptor, access_acl_attribute); !removed) return removed;
  if (::fchmod(descriptor, static_cast<mode_t>(security.mode)) != 0) return errno_failure(ErrnoContext::object);
  // Setting the access ACL sets the permission bits from it and keeps setgid and sticky.
  if (security.access_acl &&
      ::fsetxattr(descriptor, access_acl_attribute, security.access_acl->data(), security.access_acl->size(), 0) != 0) {
    return errno_failure(ErrnoContext::object);
  }
  return {};
}

}  // namespace kestrane::platform::posix
