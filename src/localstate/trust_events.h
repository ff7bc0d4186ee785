#pragma once

#include <cstdint>
#include <string_view>

#include "localstate/data_roots.h"
#include "util/error_code.h"

namespace kestrane::localstate {

// Records a refused trust update or trust-policy rollback in the trust events
// log, creating the log on the first event. A refusal that repeats the last
// event's code and update digest is already recorded and is not appended
// again, so the log holds one event per change of refusal. True when such an
// event is on disk afterwards; every failure (folder checks, lock, open,
// create, append) is only reported as false, and the caller decides what to say.
bool record_trust_rejection(const LocalContext& context, util::Code code, std::uint64_t installed_seq,
                            std::string_view updates_sha256, std::int64_t now_unix_ms);

}  // namespace kestrane::localstate
