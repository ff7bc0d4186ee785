/*
 * Produces fence-disposition envelopes for tests. A DispositionIssue carries a payload, signing
 * options and a few tamper flags. sign_disposition signs the payload text into an envelope and
 * applies those flags. disposition_envelope then renders it as object or array text, with optional
 * blank padding. The trust policy lists a confirmer key for write confirmations and a disposer key
 * for dispositions.
 */
#include "support/signers/disposition_signer.h"

#include <cctype>
#include <cstdlib>

#include "support/record_json.h"

namespace kestrane::test_support {

TestSigningKey disposition_signing_key() { return authority_signing_key("disposer"); }

TestSigningKey confirmation_signing_key() { return authority_signing_key("confirmer"); }

std::vector<trust::AuthorityKeyFile> disposition_authority_keys() {
  return {authority_key_entry("confirmer", "write_confirmation"), authority_key_entry("disposer", "fence_disposition")};
}

trust::TrustPolicy disposition_trust_policy() { return verified_trust_policy(disposition_authority_keys()); }

settlement::Payload valid_disposition_payload() {
  settlement::Payload payload;
  payload.schema = "plc-l1-fence-disposition/1";
  payload.disposition_id = "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9b0c";
  payload.operation_id = "op-7f3a";
  payload.device_id = "line-2.plc";
  payload.site_id = "plant-7";
  payload.action = "clear_fence";
  payload.operator_ref = "operator:night-shift";
  payload.issued_utc = utc_text(kDispositionIssuedUnix);
  payload.expires_utc = utc_text(kDispositionExpiresUnix);
  return payload;
}

std::string disposition_payload_text(const settlement::Payload& payload) {
  return canonical_text(json_value_of(payload));
}

std::string disposition_payload_array_text(const settlement::Payload& payload) {
  return canonical_text(json_array_of(payload));
}

SigningOptions disposition_signing() {
  SigningOptions signing;
  signing.signer = disposition_signing_key();
  signing.envelope_domain = "fence-disposition";
  signing.domain_text = std::string(kDispositionDomainText);
  return signing;
}

trust::SignedEnvelope sign_disposition(const DispositionIssue& issue) {
  trust::SignedEnvelope envelope =
      sign_payload(issue.payload_text.value_or(disposition_payload_text(issue.payload)), issue.signing);
  // Replaces only the key id, after signing, so the signature stays the real signer's while the
  // envelope names another key.
  if (issue.named_signer) envelope.signer_key_id = key_id_of(*issue.named_signer);
  if (issue.upper_case_payload_hex) {
    const auto letter = envelope.payload_hex.find_first_of("abcdef");
    // Aborts rather than hand back an unchanged envelope when the hex holds no letter from a to f.
    if (letter == std::string::npos) std::abort();
    envelope.payload_hex[letter] =
        static_cast<char>(std::toupper(static_cast<unsigned char>(envelope.payload_hex[letter])));
  }
  return envelope;
}

std::string disposition_envelope(const DispositionIssue& issue) {
  const trust::SignedEnvelope envelope = sign_disposition(issue);
  std::string text = issue.array_form ? envelope_array_text(envelope) : envelope_text(envelope);
  // Padding only lengthens the text: one already at or past padded_to_bytes is left alone, and 0
  // never pads.
  if (text.size() < issue.padded_to_bytes) text.resize(issue.padded_to_bytes, ' ');
  return text;
}

std::string disposition_envelope_hex(const DispositionIssue& issue) {
  return hex_of(util::as_bytes(disposition_envelope(issue)));
}

}  // namespace kestrane::test_support
