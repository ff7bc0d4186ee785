#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "localstate/data_roots.h"
#include "localstate/native_logs.h"
#include "trust/site_policy.h"
#include "trust/trust_chain.h"
#include "util/result.h"

namespace kestrane::localstate {

// The ledger and the highwater log of one session open, held (lock files and
// member files) until it is dropped, so that no other process changes them
// meanwhile.
struct NativeState {
  LedgerLog ledger;
  HighwaterLog highwater;
};

// Refuses a machine state that went back behind the last highwater record
// (site policy, trust policy, ledger, or a clock behind the ledger) and
// records a state that moved forward as a new highwater record. On the
// machine's first run, with "ledger", "highwater" and "ops" all absent, it
// creates "ops" and both logs; any other mix of the three is refused, and
// nothing is ever repaired. "endpoints" is made when missing. An
// unacknowledged tail either log ends in is judged without and cut once the
// checks pass; on a refusal both logs are closed, as they were, before the
// code is returned.
util::Result<NativeState> load_native_state(const LocalContext& context, const trust::SitePolicy& site,
                                            const trust::TrustPolicy& trust,
                                            const std::vector<std::string>& trust_payload_digests,
                                            std::int64_t now_unix_ms);

// After a ledger entry was appended through `state`: one highwater record
// that carries the new ledger head, even when nothing moved.
// "HIGHWATER_EMPTY" when there is no record to carry the policies from.
util::Result<void> append_highwater_for_ledger(NativeState& state, std::int64_t now_unix_ms);

}  // namespace kestrane::localstate
