#pragma once

// Test-only producer of trust-policy documents: payloads, signed envelopes, chain
// lines, whole chains and update files, signed with the fixed test keys. Every stage
// is a plain value a test can change before the next stage, so each malformation is
// one edit of a valid document. Linked by tests and test tools alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/signers/test_keys.h"
#include "support/signers/test_signatures.h"
#include "trust/policy_payload.h"
#include "trust/signed_envelope.h"
#include "trust/trust_chain.h"

namespace kestrane::test_support {

// Times the fixtures are valid around: policies and keys hold at kTestNow and
// on every later day a test, a test program or the demo may run on by the
// real clock, for they end on the last second a UTC timestamp text can name,
// 9999-12-31T23:59:59Z. A test that needs an expired or not yet valid
// document makes one for itself from its own clock.
inline constexpr std::uint64_t kTestIssuedUnix = 1'700'000'000;
inline constexpr std::uint64_t kTestNow = 1'800'000'000;
inline constexpr std::uint64_t kTestNotAfterUnix = 253'402'300'799;

// Written out here rather than taken from the verifier, so a wrong constant there shows.
inline constexpr std::string_view kTrustLineDomainText = "sollavant-m2 trust-policy v0.2";

// A listed key for authority_signing_key(label) with one role, valid around kTestNow.
trust::AuthorityKeyFile authority_key_entry(std::string_view label, std::string_view role);

// A valid first chain line's payload, without authority keys.
trust::PolicyPayload valid_policy();

// Canonical payload text, object form, and the array form of the same members.
std::string policy_payload_text(const trust::PolicyPayload& policy);
std::string policy_payload_array_text(const trust::PolicyPayload& policy);
// Lower-case hex SHA-256 of a text: what the next line names as previous.
std::string payload_digest(std::string_view payload_text);

// How a payload gets signed; the defaults are those of a valid trust-policy line.
struct SigningOptions {
  TestSigningKey signer = TestSigningKey::test_root();
  std::string envelope_domain = "trust-policy";
  std::string domain_text = std::string(kTrustLineDomainText);
  MessageForm form = MessageForm::kDomainTextZeroByte;
};

trust::SignedEnvelope sign_payload(std::string_view payload, const SigningOptions& signing = {});
// Canonical envelope text, object form, and the array form of the same five texts.
std::string envelope_text(const trust::SignedEnvelope& envelope);
std::string envelope_array_text(const trust::SignedEnvelope& envelope);

// One trust-policy line for `policy`, signed as `signing` says.
std::string trust_line(const trust::PolicyPayload& policy, const SigningOptions& signing = {});

// `count` payloads of one valid chain: seq 1..count, each naming the previous payload's digest.
std::vector<trust::PolicyPayload> chain_policies(std::size_t count);
// Makes the payloads a chain again after an edit: seq and previous digests from the first.
void relink(std::vector<trust::PolicyPayload>& policies);
// The signed lines of `policies`, in order.
std::vector<std::string> trust_lines(const std::vector<trust::PolicyPayload>& policies);

// A chain or update file: every line followed by one line feed.
std::string chain_file(const std::vector<std::string>& lines);

// The policy that a one-line chain listing `keys` gives at kTestNow, made by the chain
// verifier itself; aborts when the chain is refused, as a broken fixture should.
trust::TrustPolicy verified_trust_policy(const std::vector<trust::AuthorityKeyFile>& keys);

}  // namespace kestrane::test_support
