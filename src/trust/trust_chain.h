#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/compiled_root.h"
#include "trust/policy_payload.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::trust {

inline constexpr std::string_view kTrustPolicyEnvelopeDomain = "trust-policy";
inline constexpr std::size_t kMaxTrustLineBytes = 40000;
inline constexpr std::string_view kRoleWriteConfirmation = "write_confirmation";
inline constexpr std::string_view kRoleFenceDisposition = "fence_disposition";

// One accepted operation authority key.
struct AuthorityKey {
  std::string key_id;
  std::vector<std::string> roles;
  Ed25519PublicKey public_key{};
  std::uint64_t not_before_unix = 0;
  std::uint64_t not_after_unix = 0;
};

// The effective policy: the last accepted line's keys and expiry.
struct TrustPolicy {
  std::string policy_sha256;
  std::vector<AuthorityKey> authority_keys;
  std::uint64_t seq = 0;
  std::uint64_t not_after_unix = 0;
};

struct TrustScope {
  std::string authority_id;
  std::string server_name;
};

struct AcceptedPolicy {
  PolicyPayload payload;
  std::string digest;
};

// The running state of one chain verification, started from the root key.
struct TrustChainState {
  explicit TrustChainState(const Ed25519PublicKey& root);

  std::string root_key_id;
  std::string previous_sha256;
  std::vector<std::string> payload_digests;
  std::optional<TrustScope> scope;
  std::optional<AcceptedPolicy> current;
  Ed25519PublicKey root_key{};
  std::uint64_t seq = 0;
};

// A chain file is not empty and ends with a line feed; the bytes before that line
// feed are split at every line feed, empty ones included. None for bad framing.
std::optional<std::vector<util::ByteView>> split_chain_lines(util::ByteView file);

// Verifies one line against the state and advances it; on failure the state is unchanged.
util::Result<void> verify_trust_chain_line(TrustChainState& state, util::ByteView line);

// The policy of the last accepted line at `now_unix` (whole seconds).
util::Result<TrustPolicy> finish_trust_policy(const TrustChainState& state, std::int64_t now_unix);

std::optional<AuthorityKey> find_authority_key(const TrustPolicy& policy, std::string_view key_id,
                                               std::string_view role, std::int64_t now_unix);

}  // namespace kestrane::trust
