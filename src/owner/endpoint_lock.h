#pragma once

#include <string>
#include <string_view>

#include "localstate/data_roots.h"
#include "platform/file.h"
#include "profile/session_binding.h"
#include "util/result.h"

namespace kestrane::owner {

// Takes the machine-wide lock of the binding's PLC endpoint: its lock file in
// native\endpoints, created on first use, held without sharing for as long as
// the handle lives. "ENDPOINT_LOCKED" while any other handle holds it, in this
// process or another; else the path guard's or the lock-file open's code,
// without its operating-system number. The local state probes the same file
// to learn whether a session is alive there.
util::Result<platform::FileHandle> lock_endpoint(const localstate::DataRoots& roots,
                                                 const profile::SessionBinding& binding);

// The folder of the operation's journal: native\ops\ and the short digest of
// the operation id, as the local state finds it again.
std::string operation_journal_dir(const localstate::LocalContext& context, std::string_view operation_id);

}  // namespace kestrane::owner
