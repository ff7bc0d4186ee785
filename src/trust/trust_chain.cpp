/*
 * Verifies a root-signed trust policy chain and derives the effective authority keys from its last
 * line. A TrustChainState built from the root key goes to verify_trust_chain_line once per line
 * from split_chain_lines, in file order. Each line must be an envelope signed by the root, whose
 * payload continues the state's seq and previous digest and keeps the first line's authority and
 * server name. finish_trust_policy then checks the last payload's expiry and accepts its keys, and
 * find_authority_key picks one of them by id, role and time.
 */
#include "trust/trust_chain.h"

#include <algorithm>
#include <utility>

#include "trust/codes.h"
#include "trust/signed_envelope.h"
#include "trust/signing_rule.h"
#include "util/canonical_json.h"
#include "util/hex.h"

namespace kestrane::trust {
namespace {

constexpr std::size_t kMaxAuthorityKeys = 8;
constexpr std::size_t kMaxAuthorityIdBytes = 128;
// The predecessor the first payload must name: sixty-four zero characters.
const std::string kGenesisDigest(64, '0');

util::ErrorCode map_envelope_error(const util::ErrorCode& error) {
  if (error.code == codes::ENVELOPE_NOT_CANONICAL) return codes::TRUST_ENVELOPE_NOT_CANONICAL;
  if (error.code == codes::ENVELOPE_SCHEMA) return codes::TRUST_ENVELOPE_SCHEMA;
  if (error.code == codes::ENVELOPE_DOMAIN) return codes::TRUST_ENVELOPE_DOMAIN;
  if (error.code == codes::ENVELOPE_PAYLOAD_HEX) return codes::TRUST_PAYLOAD_HEX;
  return codes::TRUST_SIGNATURE_HEX;
}

bool payload_content_holds(const PolicyPayload& p) {
  // issued_unix must lie strictly before not_after_unix, and at most eight keys may be listed. The
  // keys themselves are checked only in finish_trust_policy.
  return p.schema == kPolicyPayloadSchema && !p.authority_id.empty() && p.authority_id.size() <= kMaxAuthorityIdBytes &&
         !p.server_name.empty() && util::is_sha256_hex(p.previous_sha256) && !p.server_ca_sha256.empty() &&
         !p.client_ca_sha256.empty() && !p.server_spki.empty() && !p.bootstrap_server_name.empty() &&
         p.issued_unix < p.not_after_unix && p.operation_authority_keys.size() <= kMaxAuthorityKeys;
}

bool is_known_role(std::string_view role) { return role == kRoleWriteConfirmation || role == kRoleFenceDisposition; }

// The checks of one listed key, in the order that decides which fault is seen first.
std::optional<AuthorityKey> accept_authority_key(const AuthorityKeyFile& file, const Ed25519PublicKey& root,
                                                 const std::vector<AuthorityKey>& accepted) {
  const auto bytes = util::decode_hex_bounded(file.ed25519_public_hex, 32);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  // The key id must be the SHA-256 hex of the key bytes, so an id cannot be chosen apart from its
  // key.
  if (file.key_id != util::sha256_hex(*bytes)) return std::nullopt;
  // Each key carries exactly one role, and that role is checked against the known roles only after
  // the window and root tests.
  if (file.roles.size() != 1) return std::nullopt;
  if (file.not_before_unix >= file.not_after_unix) return std::nullopt;
  AuthorityKey key{file.key_id, file.roles, {}, file.not_before_unix, file.not_after_unix};
  std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
  if (key.public_key == root) return std::nullopt;
  if (!is_known_role(file.roles.front())) return std::nullopt;
  // accepted holds the keys already taken from this payload, so a key listed twice fails the whole
  // policy.
  const bool repeated = std::any_of(accepted.begin(), accepted.end(),
                                    [&](const AuthorityKey& earlier) { return earlier.public_key == key.public_key; });
  if (repeated) return std::nullopt;
  return key;
}

}  // namespace

TrustChainState::TrustChainState(const Ed25519PublicKey& root)
    : root_key_id(util::sha256_hex(root)), previous_sha256(kGenesisDigest), root_key(root) {}

std::optional<std::vector<util::ByteView>> split_chain_lines(util::ByteView file) {
  // Example: "a\nb\n" gives "a" and "b", and "a\n\nb\n" gives "a", "" and "b". "\n" gives one
  // empty line, while "" or "a" gives none.
  if (file.empty() || file.back() != '\n') return std::nullopt;
  std::vector<util::ByteView> lines;
  const util::ByteView body = file.first(file.size() - 1);
  std::size_t start = 0;
  // Running the loop to i == body.size() emits the segment after the last inner line feed.
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == '\n') {
      lines.push_back(body.subspan(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

util::Result<void> verify_trust_chain_line(TrustChainState& state, util::ByteView line) {
  if (line.size() > kMaxTrustLineBytes) return codes::TRUST_CHAIN_LINE_BOUND;
  auto parsed = parse_signed_envelope(line, kTrustPolicyEnvelopeDomain, kMaxTrustLineBytes);
  if (!parsed) return map_envelope_error(parsed.error());
  // The signer is compared before any signature work, so a foreign key costs nothing.
  if (parsed->envelope.signer_key_id != state.root_key_id) return codes::TRUST_SIGNER_NOT_COMPILED_ROOT;
  if (!verify_signed_bytes(state.root_key, kTrustPolicyDomainText, parsed->payload, parsed->signature)) {
    return codes::TRUST_SIGNATURE_INVALID;
  }
  // Only signed bytes are parsed as a policy.
  const auto value = util::parse_canonical_json(parsed->payload, kMaxSignedPayloadBytes);
  if (!value) return codes::TRUST_PAYLOAD_NOT_CANONICAL;
  auto payload = util::from_json_value<PolicyPayload>(*value);
  if (!payload || !payload_content_holds(*payload)) return codes::TRUST_PAYLOAD_SCHEMA;
  // The first line must have seq 1 and name the genesis digest. Each later line must have the next
  // seq and name the digest of the previous line's payload bytes.
  if (payload->seq != state.seq + 1 || payload->previous_sha256 != state.previous_sha256) {
    return codes::TRUST_CHAIN_NOT_NEXT;
  }
  if (state.scope &&
      (payload->authority_id != state.scope->authority_id || payload->server_name != state.scope->server_name)) {
    return codes::TRUST_CHAIN_SCOPE_CHANGED;
  }

  // State writes begin only here, after every check has passed. The first accepted line fixes the
  // scope for all later lines.
  if (!state.scope) state.scope = TrustScope{payload->authority_id, payload->server_name};
  // The digest covers the signed payload bytes, not the whole envelope line.
  std::string digest = util::sha256_hex(parsed->payload);
  state.seq = payload->seq;
  state.previous_sha256 = digest;
  state.payload_digests.push_back(digest);
  state.current = AcceptedPolicy{std::move(*payload), std::move(digest)};
  return {};
}

util::Result<TrustPolicy> finish_trust_policy(const TrustChainState& state, std::int64_t now_unix) {
  if (!state.current) return codes::TRUST_CHAIN_EMPTY;
  const PolicyPayload& payload = state.current->payload;
  // Expiry is exclusive: with not_after_unix 1000, a now of 999 passes and 1000 fails. A negative
  // now always fails.
  if (now_unix < 0 || static_cast<std::uint64_t>(now_unix) >= payload.not_after_unix) {
    return codes::TRUST_POLICY_EXPIRED;
  }
  TrustPolicy policy{state.current->digest, {}, payload.seq, payload.not_after_unix};
  // Keys are checked here in listed order, and the first bad key fails the whole policy.
  for (const AuthorityKeyFile& file : payload.operation_authority_keys) {
    auto key = accept_authority_key(file, state.root_key, policy.authority_keys);
    if (!key) return codes::TRUST_AUTHORITY_KEY;
    policy.authority_keys.push_back(std::move(*key));
  }
  return policy;
}

std::optional<AuthorityKey> find_authority_key(const TrustPolicy& policy, std::string_view key_id,
                                               std::string_view role, std::int64_t now_unix) {
  for (const AuthorityKey& key : policy.authority_keys) {
    if (key.key_id != key_id) continue;
    if (std::find(key.roles.begin(), key.roles.end(), role) == key.roles.end()) continue;
    // Windows are compared as signed seconds; canonical integers stay below 2^53.
    const auto not_before = static_cast<std::int64_t>(key.not_before_unix);
    const auto not_after = static_cast<std::int64_t>(key.not_after_unix);
    // The window is half-open, so not_before is admitted and not_after is not. The first key in
    // list order that passes all three tests is returned.
    if (not_before <= now_unix && now_unix < not_after) return key;
  }
  return std::nullopt;
}

}  // namespace kestrane::trust
