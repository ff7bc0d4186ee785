/*
 * Binds a parsed Release to this program's root key and to the package's site policy, site audit
 * log and trust chain. bind_root_approved_release runs its steps in a fixed order, and the first
 * failure decides. It checks the release's constants, root digest and identifier and digest
 * shapes, then the digests of the three inputs, then the site policy and its audit chain and an
 * empty write allow list. After that it checks the installed trust policy at `now_unix`, and last
 * the authority and server named by the chain's last line. On success it gives the digests of the
 * validated site and trust policies.
 */
#include "activation/release_binding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "activation/codes.h"
#include "profile/profile_pins.h"
#include "trust/chain_loading.h"
#include "trust/codes.h"
#include "trust/signed_envelope.h"
#include "trust/site_audit_chain.h"
#include "trust/site_policy.h"
#include "trust/trust_chain.h"
#include "util/hex.h"
#include "util/json_parse.h"

namespace kestrane::activation {
namespace {

constexpr std::size_t kMaxIdentifierBytes = 128;

// An identifier is accepted at 1 to 128 bytes: an empty one fails, and so does one of 129 bytes.
bool identifier_length_ok(std::string_view text) { return !text.empty() && text.size() <= kMaxIdentifierBytes; }

util::Result<void> check_release_shape(const Release& release, const trust::Ed25519PublicKey& root) {
  const std::array<std::string_view, 3> identifiers = {release.release_id, release.authority_id, release.server_name};
  const std::array<std::string_view, 4> artifact_digests = {release.product_sha256, release.verifier_sha256,
                                                            release.activation_helper_sha256,
                                                            release.custody_receipt_sha256};
  // Every shape failure, whichever field causes it, collapses to the single code
  // ROOT_RELEASE_BINDING.
  const bool shaped = release.schema == kReleaseSchema && release.status == kReleaseStatus &&
                      release.profile_sha256 == profile::EXPECTED_PROFILE_SHA256 &&
                      release.public_root_sha256 == util::sha256_hex(root) &&
                      std::all_of(identifiers.begin(), identifiers.end(), identifier_length_ok) &&
                      std::all_of(artifact_digests.begin(), artifact_digests.end(), util::is_sha256_hex);
  if (!shaped) return codes::ROOT_RELEASE_BINDING;
  return {};
}

util::Result<void> check_input_pins(const Release& release, const PolicyInputs& inputs) {
  // Each input is hashed as given and compared as text with its pin, so all three files are pinned
  // before any of them is parsed.
  if (util::sha256_hex(inputs.site_policy) != release.site_policy_sha256 ||
      util::sha256_hex(inputs.site_audit) != release.site_audit_sha256 ||
      util::sha256_hex(inputs.trust_chain) != release.trust_chain_sha256) {
    return codes::ROOT_APPROVED_PUBLIC_INPUT_PIN;
  }
  return {};
}

// The text between the last two line feeds that is not empty; a final line
// feed ends the last line.
std::optional<util::ByteView> last_non_empty_line(util::ByteView chain) {
  std::optional<util::ByteView> last;
  std::size_t start = 0;
  // For "a\nb\n\n" lines end at 1, 3 and 4, and the empty ones are skipped, giving "b"; for "a\nb"
  // the end of the text closes "b"; text with no non-empty line gives none.
  for (std::size_t at = 0; at <= chain.size(); ++at) {
    if (at < chain.size() && chain[at] != '\n') continue;
    if (at > start) last = chain.subspan(start, at - start);
    start = at + 1;
  }
  return last;
}

// The authority and server that the last, already verified, line names.
util::Result<void> check_authority_scope(const Release& release, util::ByteView trust_chain) {
  const auto line = last_non_empty_line(trust_chain);
  if (!line) return trust::codes::TRUST_CHAIN_EMPTY;
  const auto envelope =
      trust::parse_signed_envelope(*line, trust::kTrustPolicyEnvelopeDomain, trust::kMaxTrustLineBytes);
  if (!envelope) return envelope.error();
  // Repeated keys are refused, so the payload cannot name two authorities or two servers.
  const auto payload = util::parse_json_text(envelope->payload, util::RepeatedKeys::refuse);
  if (!payload) return trust::codes::TRUST_PAYLOAD_SCHEMA;
  if (!util::has_text_member(*payload, "authority_id", release.authority_id) ||
      !util::has_text_member(*payload, "server_name", release.server_name)) {
    return codes::ROOT_RELEASE_AUTHORITY_SCOPE;
  }
  return {};
}

}  // namespace

util::Result<ReleaseBinding> bind_root_approved_release(const Release& release, const trust::Ed25519PublicKey& root,
                                                        const PolicyInputs& inputs, std::int64_t now_unix) {
  if (auto shaped = check_release_shape(release, root); !shaped) return shaped.error();
  if (auto pinned = check_input_pins(release, inputs); !pinned) return pinned.error();
  const auto site = trust::validate_site_policy(inputs.site_policy);
  if (!site) return site.error();
  if (auto audited = trust::verify_site_audit_chain(inputs.site_audit, inputs.site_policy, *site); !audited) {
    return audited.error();
  }
  // An initial install accepts only a site policy whose write allow list is empty.
  if (!site->allow.empty()) return codes::INITIAL_INSTALL_WRITE_ALLOWLIST_MUST_BE_EMPTY;
  const auto trust_policy = trust::load_installed_trust_policy(inputs.trust_chain, root, now_unix);
  if (!trust_policy) return trust_policy.error();
  // Scope is checked last, after load_installed_trust_policy has checked the chain against the
  // root and the current time.
  if (auto scoped = check_authority_scope(release, inputs.trust_chain); !scoped) return scoped.error();
  return ReleaseBinding{site->policy_sha256, trust_policy->policy_sha256};
}

}  // namespace kestrane::activation
