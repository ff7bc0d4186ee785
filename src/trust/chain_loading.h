#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trust/compiled_root.h"
#include "trust/trust_chain.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::trust {

struct LoadedTrustChain {
  TrustPolicy policy;
  std::vector<std::string> payload_digests;
  std::uint64_t installed_seq = 0;
  std::uint64_t current_seq = 0;
  std::uint64_t applied_updates = 0;
  std::uint64_t already_installed_updates = 0;
};

struct TrustChainError {
  // True when the pending update file, or a line applied from it, caused the refusal.
  bool update_related = false;
  util::Code code;

  friend bool operator==(const TrustChainError&, const TrustChainError&) = default;
};

using TrustChainLoad = util::Result<LoadedTrustChain, TrustChainError>;

// The installed chain verified from the root, then the pending update lines applied
// in memory: installed lines repeated byte for byte are confirmed without being
// verified again, continuation lines are verified and applied, anything else refuses.
TrustChainLoad load_trust_policy_chain(util::ByteView installed_chain, std::optional<util::ByteView> update_file,
                                       const Ed25519PublicKey& root, std::int64_t now_unix);

// The update code for a continuation line that verify_trust_chain_line refused.
TrustChainError map_trust_update_error(util::Code chain_line_code);

// The installer's form: the chain alone, no updates, plain codes.
util::Result<TrustPolicy> load_installed_trust_policy(util::ByteView chain, const Ed25519PublicKey& root,
                                                      std::int64_t now_unix);

}  // namespace kestrane::trust
