#pragma once

#include <string>
#include <string_view>

#include "util/acl_policy.h"
#include "util/result.h"

namespace kestrane::guards {

// The owner and DACL of the object at `path`, read through a handle that asks
// for no data access, disturbs no other user of the object and never follows a
// reparse point. The caller has validated the path. Errors:
// "SITE_ACL_OPEN_FAILED", "FILE_HANDLE_INFORMATION_FAILED",
// "REPARSE_PATH_REFUSED", "SITE_ACL_QUERY_FAILED", "SITE_ACL_OWNER_UNREADABLE",
// "SITE_ACL_PARSE_FAILED".
util::Result<util::ObjectSecurity> read_object_security(std::string_view path);

// Proves that the right to change the object at `path` is held only by the
// principals `mode` allows. In native mode `process_user_sid` (the SID text of
// the account the program runs as) counts as trusted; site mode ignores it.
util::Result<void> check_path_acl(std::string_view process_user_sid, std::string_view path, util::AclMode mode);

// The SID text of the account that runs this process. Errors:
// "TOKEN_OPEN_FAILED" with the OS number, "TOKEN_USER_UNREADABLE".
util::Result<std::string> current_user_sid();

}  // namespace kestrane::guards
