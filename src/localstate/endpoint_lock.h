#pragma once

#include <cstdint>
#include <string_view>

#include "guards/lock_file.h"
#include "localstate/data_roots.h"
#include "util/result.h"

namespace kestrane::localstate {

// Acquired: this process now holds the endpoint's lock file, which proves that
// no session works on that endpoint until the handle is dropped. Busy: another
// handle holds it, so a session is alive there.
using EndpointLockProbe = guards::LockAttempt;

// Opens the endpoint's lock file (endpoint_lock_path), creating it when
// missing, without sharing and without following a link. Errors are those of
// the path guard and of the lock-file open. A session takes its endpoint's
// lock through this same call, refusing when it is busy.
util::Result<EndpointLockProbe> probe_endpoint_lock(const DataRoots& roots, std::string_view ipv4, std::uint16_t port);

}  // namespace kestrane::localstate
