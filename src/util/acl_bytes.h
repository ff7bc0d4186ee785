#pragma once

#include <vector>

#include "util/acl_policy.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::util {

// The entries of an access list given in its stored binary form (an 8-byte
// header with the list's size and entry count, then the entries back to back),
// or "SITE_ACL_PARSE_FAILED". The revision byte is not examined and bytes after
// the last counted entry are ignored.
Result<std::vector<AclEntry>> parse_acl(ByteView acl);

}  // namespace kestrane::util
