#pragma once

#include <cstdint>
#include <optional>

#include "util/bytes.h"
#include "util/security_descriptor_text.h"

// How a Windows security descriptor is made real on a POSIX object, so that
// reading the object's security back (sid_mapping.h) gives what it says.
namespace kestrane::platform::posix {

struct PosixSecurity {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  // Permission bits, with setgid and sticky where they are needed.
  std::uint32_t mode = 0;
  // The "system.posix_acl_access" value; none when the mode bits say it all.
  std::optional<util::Bytes> access_acl;
};

// Owner and group must each be the local system or Administrators (uid 0, gid
// 0) and the DACL protected, holding allow entries only. Entries for the local
// system give the owner's bits, for Administrators the group's, for an
// account "S-1-5-21-1-2-3-<u>" a named-user entry; the installer service
// account has no counterpart here and grants nothing; inherit-only entries
// apply to nothing that exists, and no default ACL is made. Everyone else gets
// nothing. An account that may write a folder without FILE_DELETE_CHILD makes
// it sticky (no one deletes another's entries) and setgid (what is made in it
// belongs to Administrators). None for anything else: this backend cannot
// mean it.
std::optional<PosixSecurity> posix_security_for(const util::SecurityDescriptor& descriptor, bool folder);

}  // namespace kestrane::platform::posix

#include "util/result.h"

namespace kestrane::platform::posix {

// Gives the object behind `descriptor` (a new one, not yet named or not yet
// reachable) exactly `security`: owner, mode, access ACL, and no default ACL.
util::Result<void> apply_posix_security(int descriptor, const PosixSecurity& security);

}  // namespace kestrane::platform::posix
