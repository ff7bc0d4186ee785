#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "localstate/data_roots.h"
#include "trust/chain_loading.h"
#include "trust/site_policy.h"
#include "util/result.h"

// The installed policies, read afresh from disk for every operation under the
// folder checks of their mode and within fixed bounds, then verified. Nothing
// is cached between calls and nothing installed is ever written.
namespace kestrane::localstate {

inline constexpr std::uint64_t kSitePolicyBound = 65'536;
inline constexpr std::uint64_t kSiteAuditBound = 8'388'608;
inline constexpr std::uint64_t kTrustChainBound = 1'048'576;

// The site policy, checked against its audit chain.
util::Result<trust::SitePolicy> load_site_policy(const LocalContext& context);

struct TrustPolicyState {
  trust::LoadedTrustChain chain;
  // SHA-256 of the pending update file, when one was read.
  std::optional<std::string> updates_sha256;
};

// The installed trust chain with the pending update in native\trust_updates
// applied in memory. A refused update is "TRUST_UPDATE_REJECTED"; an update
// that cannot be read is refused with its own code. With `record`, either
// refusal is first recorded as a trust event, and one that cannot be recorded
// is "TRUST_UPDATE_REJECTED_NOT_RECORDED" instead. A fault of the installed
// chain itself is returned as it is and never recorded.
util::Result<TrustPolicyState> load_trust_policy_with_updates(const LocalContext& context, std::int64_t now_unix_ms,
                                                              bool record);

}  // namespace kestrane::localstate
