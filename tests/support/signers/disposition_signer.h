#pragma once

// Test-only producer of fence dispositions, signed with the fixed test keys. The
// defaults give one valid envelope that disposition_trust_policy() vouches for at
// kDispositionNowMs; each knob of DispositionIssue leads to one refusal of the
// verifier, so every fault is one edit of a valid disposition. Linked by tests
// and test tools alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settlement/disposition_payload.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/signers/test_keys.h"
#include "support/signers/trust_signer.h"
#include "trust/policy_payload.h"
#include "trust/trust_chain.h"

namespace kestrane::test_support {

// Written out here rather than taken from the verifier, so a wrong constant there shows.
inline constexpr std::string_view kDispositionDomainText = "plc-l1 fence-disposition v1";

// The valid disposition's window: issued a minute before kTestNow, five minutes long.
inline constexpr std::int64_t kDispositionIssuedUnix = static_cast<std::int64_t>(kTestNow) - 60;
inline constexpr std::int64_t kDispositionExpiresUnix = kDispositionIssuedUnix + 300;
inline constexpr std::int64_t kDispositionNowMs = static_cast<std::int64_t>(kTestNow) * 1000;

// The key that signs dispositions ("fence_disposition"), and one that signs write
// confirmations only ("write_confirmation"); both listed by disposition_authority_keys().
TestSigningKey disposition_signing_key();
TestSigningKey confirmation_signing_key();
std::vector<trust::AuthorityKeyFile> disposition_authority_keys();
trust::TrustPolicy disposition_trust_policy();

// A disposition clearing operation "op-7f3a" on device "line-2.plc" of site "plant-7",
// the site of valid_site_policy().
settlement::Payload valid_disposition_payload();
// Canonical payload text, object form, and the array form of the same nine texts.
std::string disposition_payload_text(const settlement::Payload& payload);
std::string disposition_payload_array_text(const settlement::Payload& payload);

// Signed by the disposition key, in the "fence-disposition" envelope, by the signing rule.
SigningOptions disposition_signing();

// How one disposition is issued. Each knob, changed from its default, leads to the
// refusal named beside it.
struct DispositionIssue {
  // Blanks appended after the envelope text until it holds this many bytes (0: none):
  // DISPOSITION_ENVELOPE_SIZE past 8,192.
  std::size_t padded_to_bytes = 0;
  // envelope_domain: DISPOSITION_ENVELOPE_DOMAIN. signer, a key the policy does not list
  // for the role: DISPOSITION_KEY_NOT_IN_TRUST_POLICY. domain_text and form, a message
  // other than the signing rule's: DISPOSITION_SIGNATURE_INVALID.
  SigningOptions signing = disposition_signing();
  // An upper-case digit in payload_hex: DISPOSITION_ENVELOPE_INVALID.
  bool upper_case_payload_hex = false;
  // The key that signer_key_id names instead of the signer's: DISPOSITION_SIGNATURE_INVALID.
  std::optional<PublicKey> named_signer;
  // Signed in place of the payload's canonical text: DISPOSITION_PAYLOAD_NOT_CANONICAL
  // for a text that is not canonical JSON.
  std::optional<std::string> payload_text;
  // schema and identifiers: DISPOSITION_PAYLOAD_SCHEMA; action:
  // DISPOSITION_ACTION_NOT_CLEAR_FENCE; the two times: DISPOSITION_TIME_FORMAT, and
  // their window against the clock: DISPOSITION_EXPIRED_OR_NOT_YET_VALID.
  settlement::Payload payload = valid_disposition_payload();
  // The envelope as the array of its five texts (still valid).
  bool array_form = false;
};

trust::SignedEnvelope sign_disposition(const DispositionIssue& issue);
// The envelope text, and the same bytes as lower-case hex.
std::string disposition_envelope(const DispositionIssue& issue = {});
std::string disposition_envelope_hex(const DispositionIssue& issue = {});

}  // namespace kestrane::test_support
