/*
 * Works out the mode for a new object from what its folder lets it inherit.
 */
#include "platform/posix/new_object_mode.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "platform/posix/sid_mapping.h"

namespace kestrane::platform::posix {

util::Result<std::uint32_t> new_object_mode(const Descriptor& folder, std::uint32_t requested) {
  // A size-only query succeeds whenever the attribute exists, so any default ACL leaves the
  // requested mode as asked.
  if (::fgetxattr(folder.get(), default_acl_attribute, nullptr, 0) >= 0) return requested;
  if (errno != ENODATA && errno != ENOTSUP) return errno_failure(ErrnoContext::object);
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) return errno_failure(ErrnoContext::object);
  // Example: requested 0666 in a folder of mode 0750 gives 0640.
  return requested & static_cast<std::uint32_t>(status.st_mode) & 0777u;
}

}  // namespace kestrane::platform::posix
