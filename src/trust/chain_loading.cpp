/*
 * Loads the trust-policy chain into one TrustChainState. Installed lines are verified in order
 * from the root, then each update line is sorted by the seq it claims. Lines past the installed
 * head are verified and applied. Lines at or below it must equal the installed line of that seq
 * byte for byte and come before any applied line. finish_trust_policy turns the final state into
 * the policy, and each refusal records whether the update file caused it.
 */
#include "trust/chain_loading.h"

#include <algorithm>
#include <utility>

#include "trust/codes.h"
#include "trust/signed_envelope.h"
#include "util/canonical_json.h"

namespace kestrane::trust {
namespace {

// Every refusal built here is flagged as caused by the update file.
TrustChainError update_error(util::Code code) { return TrustChainError{true, code}; }

// The `seq` an update line claims, read without trusting anything else in it: the
// line is classified before it is verified, and an installed line never is.
util::Result<std::uint64_t> claimed_seq(util::ByteView line) {
  const auto parsed = parse_signed_envelope(line, kTrustPolicyEnvelopeDomain, kMaxTrustLineBytes);
  if (!parsed) return codes::TRUST_UPDATE_ENVELOPE_INVALID;
  const auto payload = util::parse_canonical_json(parsed->payload, kMaxSignedPayloadBytes);
  // A payload that does not parse, has no seq, or has a seq that is not an unsigned 64-bit number
  // gives the same code.
  const util::JsonValue* seq = payload ? payload->find("seq") : nullptr;
  if (seq == nullptr || !seq->as_u64()) return codes::TRUST_UPDATE_PAYLOAD_INVALID;
  return *seq->as_u64();
}

// Spans of different lengths compare unequal rather than reading past the shorter one.
bool same_bytes(util::ByteView a, util::ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

struct UpdateCounts {
  std::uint64_t applied = 0;
  std::uint64_t already_installed = 0;
};

util::Result<void, TrustChainError> apply_update_lines(TrustChainState& state,
                                                       const std::vector<util::ByteView>& installed,
                                                       const std::vector<util::ByteView>& updates,
                                                       UpdateCounts& counts) {
  // Taken before the loop because state.seq grows with each applied line. Example: with installed
  // head 3, update seqs 2, 3, 4, 5 confirm two lines and apply two; seqs 4, 3 apply one, then
  // refuse 3 as not ordered.
  const std::uint64_t installed_head = state.seq;
  for (const util::ByteView line : updates) {
    const auto seq = claimed_seq(line);
    if (!seq) return TrustChainError{true, seq.error().code};
    if (*seq > installed_head) {
      auto verified = verify_trust_chain_line(state, line);
      if (!verified) return map_trust_update_error(verified.error().code);
      ++counts.applied;
      continue;
    }
    // Installed lines carry seq 1, 2, 3 ..., so line S sits at index S - 1.
    if (*seq == 0 || !same_bytes(line, installed[*seq - 1]))
      return update_error(codes::TRUST_UPDATE_FORKS_INSTALLED_CHAIN);
    // Checked after the byte comparison, so a differing old line reports a fork even when it
    // follows an applied one.
    if (counts.applied > 0) return update_error(codes::TRUST_UPDATE_NOT_ORDERED);
    ++counts.already_installed;
  }
  return {};
}

util::Result<void> verify_lines(TrustChainState& state, const std::vector<util::ByteView>& lines) {
  for (const util::ByteView line : lines) {
    // Stops at the first refused line; the state already holds the lines before it.
    if (auto verified = verify_trust_chain_line(state, line); !verified) return verified;
  }
  return {};
}

}  // namespace

TrustChainError map_trust_update_error(util::Code chain_line_code) {
  if (chain_line_code == codes::TRUST_CHAIN_NOT_NEXT) return update_error(codes::TRUST_UPDATE_NOT_A_CONTINUATION);
  if (chain_line_code == codes::TRUST_CHAIN_SCOPE_CHANGED) return update_error(codes::TRUST_UPDATE_SCOPE_CHANGED);
  if (chain_line_code == codes::TRUST_SIGNATURE_INVALID || chain_line_code == codes::TRUST_SIGNER_NOT_COMPILED_ROOT) {
    return update_error(codes::TRUST_UPDATE_SIGNATURE_INVALID);
  }
  // Any other chain-line code becomes a payload refusal; TRUST_SIGNER_NOT_COMPILED_ROOT reports as
  // a bad signature, but an unlisted code does not.
  return update_error(codes::TRUST_UPDATE_PAYLOAD_INVALID);
}

TrustChainLoad load_trust_policy_chain(util::ByteView installed_chain, std::optional<util::ByteView> update_file,
                                       const Ed25519PublicKey& root, std::int64_t now_unix) {
  const auto installed = split_chain_lines(installed_chain);
  // Faults of the installed chain are marked as not the update's.
  if (!installed) return TrustChainError{false, codes::TRUST_CHAIN_FRAMING};
  TrustChainState state(root);
  if (auto verified = verify_lines(state, *installed); !verified) {
    return TrustChainError{false, verified.error().code};
  }
  const std::uint64_t installed_head = state.seq;

  UpdateCounts counts;
  if (update_file) {
    const auto updates = split_chain_lines(*update_file);
    // Framing faults in the update file, by contrast, are the update's fault.
    if (!updates) return update_error(codes::TRUST_CHAIN_FRAMING);
    if (auto applied = apply_update_lines(state, *installed, *updates, counts); !applied) return applied.error();
  }

  // An expired policy or a bad key is the update's fault only when an update line was applied.
  auto policy = finish_trust_policy(state, now_unix);
  if (!policy) return TrustChainError{counts.applied > 0, policy.error().code};
  return LoadedTrustChain{std::move(*policy), state.payload_digests, installed_head,
                          state.seq,          counts.applied,        counts.already_installed};
}

util::Result<TrustPolicy> load_installed_trust_policy(util::ByteView chain, const Ed25519PublicKey& root,
                                                      std::int64_t now_unix) {
  TrustChainState state(root);
  const auto lines = split_chain_lines(chain);
  if (!lines) return codes::TRUST_CHAIN_FRAMING;
  if (auto verified = verify_lines(state, *lines); !verified) return verified.error();
  return finish_trust_policy(state, now_unix);
}

}  // namespace kestrane::trust
