#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "localstate/native_records.h"
#include "util/result.h"

namespace kestrane::localstate {

// Holds the state just loaded (`candidate`) against the last recorded one:
// the site policy, then the trust policy, then the ledger must not have gone
// back or been replaced, and the clock must not be more than 65 s behind the
// newest consumed confirmation. `trust_payload_digests` are the loaded
// chain's payload digests, the line with sequence k at index k - 1: a chain
// that moved forward must still hold the recorded line. The first failing
// comparison decides.
util::Result<void> check_against_highwater(const HighwaterRecord& candidate, const HighwaterRecord& last,
                                           const std::vector<std::string>& trust_payload_digests,
                                           std::uint64_t newest_consumed_unix_ms, std::uint64_t now_unix_ms);

// Whether `candidate`, having passed the checks, says nothing new.
bool same_state(const HighwaterRecord& candidate, const HighwaterRecord& last);

}  // namespace kestrane::localstate
