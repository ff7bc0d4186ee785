#pragma once

#include <cstdint>
#include <vector>

#include "localstate/data_roots.h"
#include "localstate/native_logs.h"
#include "localstate/write_registry_records.h"
#include "util/result.h"

// The write registry: the machine-wide log of writes whose outcome is not
// settled, shared by every owner process and the disposition mode. While it
// is open its lock and files are held without sharing, so what a caller reads
// of it and what it then appends form one step across processes.
namespace kestrane::localstate {

// A copy of the pending list of the newest record held; empty when there is none.
std::vector<PendingWrite> current_pending_writes(const WriteRegistryLog& registry);

// Opens native\write_registry. A missing registry is rebuilt from the
// operation journals and put in place whole, holding its "rebuilt" record; a
// failed rebuild creates nothing, so the next open tries again. A registry
// that holds no record at all gets a "rebuilt" record before it is returned.
// Errors of the probe, the rebuild, and the log store's open, create and
// append pass unchanged.
util::Result<WriteRegistryLog> open_write_registry(const DataRoots& roots, std::int64_t now_unix_ms);

}  // namespace kestrane::localstate
