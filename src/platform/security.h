#pragma once

#include <optional>
#include <string>

#include "platform/file.h"
#include "util/bytes.h"
#include "util/result.h"

// Owners and access lists in Windows terms. The POSIX backend maps owners and
// groups to SIDs: uid 0 is "S-1-5-18", gid 0 "S-1-5-32-544", any other uid u
// "S-1-5-21-1-2-3-<u>", any other gid g "S-1-22-2-<g>", and the rest of the
// world "S-1-1-0".
namespace kestrane::platform {

struct RawObjectSecurity {
  std::string owner_sid;
  // The DACL as Windows lays out an ACL in memory (8-byte header, then the
  // entries); none for a NULL DACL.
  std::optional<util::Bytes> dacl;
};

// Owner and DACL of the object open behind `handle` (an open for security is
// enough). An owner that is missing or has no SID text is an empty text. On POSIX the DACL is built from the mode bits
// and the POSIX access ACL: one access-allowed entry per principal that has
// any permission, granting 0x1200A9 when it may read or execute only, and when
// it may write 0x1F01FF for the owner and 0x1301BF (modify) for anyone else,
// with FILE_DELETE_CHILD in a folder that is not sticky
// (posix/sid_mapping.h).
// A folder's default ACL follows as inherit-only entries (flags 0x0B), its
// owner and owning group as creator owner "S-1-3-0" and creator group
// "S-1-3-1": what every object created in the folder gets.
util::Result<RawObjectSecurity> object_security(const FileHandle& handle);

// The SID text of the account this process runs as (the effective uid); an
// empty text when the token opens but its user cannot be read as a SID.
util::Result<std::string> process_user_sid();

}  // namespace kestrane::platform
