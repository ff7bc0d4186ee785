#pragma once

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

}  // namespace kestrane::owner
