#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "localstate/data_roots.h"
#include "localstate/write_registry_records.h"
#include "util/result.h"

namespace kestrane::localstate {

// The most pending writes a rebuild accepts: 128 are, 129 are refused.
inline constexpr std::size_t kMaxRebuiltPendingWrites = 128;

// The pending writes that the operation journals in native\ops show, for a
// registry that is missing or holds no record. Conservative: a journal that
// may hold an unsettled write counts as pending, and so does a journal folder
// that cannot be reopened, unless it never recorded an event or its own
// initialization names a read-only operation of that folder. Folders are
// taken in ascending name order and only under journal folder names; links,
// files and folders that a recorded disposition settled are passed over.
// Every journal is reopened exclusively and released again; nothing is
// written. Errors: the probe of "ops" and the open of the dispositions log,
// "OPS_INVENTORY_FAILED", "WRITE_REGISTRY_REBUILD_BUSY" when another process
// holds a journal, "WRITE_REGISTRY_REBUILD_TOO_MANY".
util::Result<std::vector<PendingWrite>> rebuild_write_registry(const DataRoots& roots, std::int64_t now_unix_ms);

}  // namespace kestrane::localstate
