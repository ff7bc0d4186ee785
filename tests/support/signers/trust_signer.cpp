/*
 * Builds trust-policy payloads and signs them into chain lines. valid_policy gives a first
 * payload, relink sets seq and previous digests, trust_line signs the canonical text under
 * SigningOptions, and chain_file joins lines. verified_trust_policy passes a one-line chain
 * through the real verifier rooted at the test root, so callers get the policy as the verifier
 * itself produces it.
 */
#include "support/signers/trust_signer.h"

#include <cstdlib>

#include "support/record_json.h"
#include "util/crypto.h"

namespace kestrane::test_support {

trust::AuthorityKeyFile authority_key_entry(std::string_view label, std::string_view role) {
  const PublicKey key = authority_signing_key(label).public_key();
  // Key id and public key hex come from the same labelled key, valid from kTestIssuedUnix to
  // kTestNotAfterUnix.
  return trust::AuthorityKeyFile{key_id_of(key), hex_of(key), {std::string(role)}, kTestIssuedUnix, kTestNotAfterUnix};
}

trust::PolicyPayload valid_policy() {
  trust::PolicyPayload policy;
  policy.schema = "sollavant-m2-trust-policy/0.2-candidate";
  policy.authority_id = "kestrane-test-authority";
  policy.seq = 1;
  policy.previous_sha256 = std::string(64, '0');
  policy.server_name = "control.kestrane.test";
  policy.server_ca_sha256 = {std::string(64, 'a')};
  policy.server_spki = {util::JsonValue("spki-test-entry")};
  policy.client_ca_sha256 = {std::string(64, 'c')};
  policy.issued_unix = kTestIssuedUnix;
  policy.not_after_unix = kTestNotAfterUnix;
  policy.bootstrap_server_name = "bootstrap.kestrane.test";
  return policy;
}

std::string policy_payload_text(const trust::PolicyPayload& policy) { return canonical_text(json_value_of(policy)); }

std::string policy_payload_array_text(const trust::PolicyPayload& policy) {
  return canonical_text(json_array_of(policy));
}

// Hashes the exact text bytes, so the object and array forms of one payload give different
// digests.
std::string payload_digest(std::string_view payload_text) { return hex_of(util::sha256(util::as_bytes(payload_text))); }

trust::SignedEnvelope sign_payload(std::string_view payload, const SigningOptions& signing) {
  const util::ByteView bytes = util::as_bytes(payload);
  // The envelope keeps the payload as hex of its exact bytes. envelope_domain is written into the
  // envelope, while domain_text enters only the signed message, so the two can be set apart to
  // build mismatches.
  return trust::SignedEnvelope{"sollavant-m2-signed/0.2-candidate", signing.envelope_domain, hex_of(bytes),
                               hex_of(sign_document(signing.signer, signing.domain_text, bytes, signing.form)),
                               key_id_of(signing.signer.public_key())};
}

std::string envelope_text(const trust::SignedEnvelope& envelope) { return canonical_text(json_value_of(envelope)); }

std::string envelope_array_text(const trust::SignedEnvelope& envelope) {
  return canonical_text(json_array_of(envelope));
}

std::string trust_line(const trust::PolicyPayload& policy, const SigningOptions& signing) {
  return envelope_text(sign_payload(policy_payload_text(policy), signing));
}

std::vector<trust::PolicyPayload> chain_policies(std::size_t count) {
  // Every payload starts as the same valid_policy; relink alone makes them differ.
  std::vector<trust::PolicyPayload> policies(count, valid_policy());
  relink(policies);
  return policies;
}

// For three payloads, seq becomes 1, 2, 3; the first names 64 '0' characters, and the second names
// the digest of the first's text, its seq 1 included.
void relink(std::vector<trust::PolicyPayload>& policies) {
  std::string previous(64, '0');
  for (std::size_t i = 0; i < policies.size(); ++i) {
    policies[i].seq = i + 1;
    policies[i].previous_sha256 = previous;
    previous = payload_digest(policy_payload_text(policies[i]));
  }
}

std::vector<std::string> trust_lines(const std::vector<trust::PolicyPayload>& policies) {
  std::vector<std::string> lines;
  // Each line uses the default options: test root key, "trust-policy" domain, zero-byte form.
  for (const auto& policy : policies) lines.push_back(trust_line(policy));
  return lines;
}

std::string chain_file(const std::vector<std::string>& lines) {
  std::string file;
  // Every line, the last included, ends in a line feed; an empty list gives an empty file.
  for (const auto& line : lines) file += line + "\n";
  return file;
}

trust::TrustPolicy verified_trust_policy(const std::vector<trust::AuthorityKeyFile>& keys) {
  std::vector<trust::PolicyPayload> policies = chain_policies(1);
  policies[0].operation_authority_keys = keys;
  trust::TrustChainState state(TestSigningKey::test_root().public_key());
  if (!trust::verify_trust_chain_line(state, util::as_bytes(trust_line(policies[0])))) std::abort();
  // Finishing at kTestNow requires the listed keys to be valid at that time; any refusal aborts
  // the test instead of returning a partial policy.
  auto policy = trust::finish_trust_policy(state, static_cast<std::int64_t>(kTestNow));
  if (!policy) std::abort();
  return std::move(*policy);
}

}  // namespace kestrane::test_support
