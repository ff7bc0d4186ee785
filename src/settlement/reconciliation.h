#pragma once

#include <cstdint>
#include <vector>

#include "localstate/data_roots.h"
#include "localstate/write_registry_records.h"
#include "profile/session_binding.h"
#include "util/result.h"

namespace kestrane::settlement {

// Settles what earlier processes left pending, for a single-write session
// that is opening with `binding` and already holds its endpoint's lock: every
// pending write whose journal now shows it settled gets a "recovered_clean"
// record, and the writes that stay unresolved are returned in list order.
// A write is settled only when no session can be working on its endpoint
// (its lock file is taken here, or it is the opening session's own endpoint)
// and its journal reopens with no unconfirmed write, or when its journal
// cannot be reopened but its initialization names a read-only operation of
// that folder. Any problem with one entry keeps that entry. Errors: those of
// opening the registry (its rebuild's among them), of settling interrupted
// dispositions, and of an append; records appended before one stay.
util::Result<std::vector<localstate::PendingWrite>> reconcile_pending_writes(const localstate::LocalContext& local,
                                                                             const profile::SessionBinding& binding,
                                                                             std::int64_t now_unix_ms);

}  // namespace kestrane::settlement
