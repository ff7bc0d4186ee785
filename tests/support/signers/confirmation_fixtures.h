#pragma once

// Test-only producer of signed write confirmations, signed with the fixed test
// authority key. Every stage is a plain value a test can change before the next
// stage, and confirmation_refused_with gives, for each refusal code of the
// verifier, a confirmation that is refused with exactly that code. Linked by
// tests and test tools alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/signers/test_keys.h"
#include "support/signers/test_signatures.h"
#include "support/signers/trust_signer.h"
#include "trust/policy_payload.h"
#include "trust/trust_chain.h"
#include "trust/write_confirmation.h"

namespace kestrane::test_support {

// Written out here rather than taken from the verifier, so a wrong constant there shows.
inline constexpr std::string_view kConfirmationDomainText = "plc-l1 write-confirmation v1";
// The authority key that signs fixture confirmations, listed with the role
// "write_confirmation" in the fixture trust chain.
inline constexpr std::string_view kConfirmingKeyLabel = "write-confirmation";
// Fixture confirmations are issued 10 s before kTestNow and last the longest window, 60 s.
inline constexpr std::int64_t kConfirmationIssuedUnix = static_cast<std::int64_t>(kTestNow) - 10;

// The session every fixture confirmation names; the fixture manifests carry the same values.
inline constexpr std::string_view kFixtureTenant = "tenant-1";
inline constexpr std::string_view kFixtureSite = "plant-7";
inline constexpr std::string_view kFixtureDevice = "line-2.plc";
inline constexpr std::string_view kFixtureOperation = "op-2024-0001";
inline constexpr std::string_view kFixtureIpv4 = "10.20.0.5";
inline constexpr std::uint16_t kFixturePort = 502;
inline constexpr std::string_view kFixtureConfirmationId = "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a21";

trust::ConfirmationBinding fixture_confirmation_binding();

// The one-line trust chain's payload that lists the confirming key: what
// `kestrane_test_signer chain 1 --authority write-confirmation:write_confirmation` prints.
trust::PolicyPayload confirmation_policy_payload();
// That chain verified from the test root at kTestNow.
trust::TrustPolicy confirmation_trust_policy();

// "YYYY-MM-DDTHH:MM:SSZ" of a Unix second.
std::string utc_text(std::int64_t unix_seconds);

// A confirmation of M5 = 1 for the fixture session, valid from `issued_unix` for 60 s.
trust::WriteConfirmationRecord valid_confirmation_record(std::int64_t issued_unix = kConfirmationIssuedUnix);

// Canonical record text, object form, and the array form of the same fifteen values.
std::string confirmation_record_text(const trust::WriteConfirmationRecord& record);
std::string confirmation_record_array_text(const trust::WriteConfirmationRecord& record);

struct ConfirmationSigning {
  TestSigningKey signer = authority_signing_key(kConfirmingKeyLabel);
  std::string domain_text = std::string(kConfirmationDomainText);
  MessageForm form = MessageForm::kDomainTextZeroByte;
};

// The reference to `record_text` signed as `signing` says, naming the signer's key.
trust::WriteConfirmationRef confirmation_ref(std::string_view record_text, std::string_view confirmation_id,
                                             const ConfirmationSigning& signing = {});
// The same for the record's canonical text and its own confirmation id.
trust::WriteConfirmationRef confirmation_ref(const trust::WriteConfirmationRecord& record,
                                             const ConfirmationSigning& signing = {});

// A confirmation issued at `issued_unix` that, held against confirmation_trust_policy()
// and fixture_confirmation_binding() within its window, is refused with `code`
// ("CONFIRMATION_..."); none for a code the verifier does not give.
std::optional<trust::WriteConfirmationRef> confirmation_refused_with(
    std::string_view code, std::int64_t issued_unix = kConfirmationIssuedUnix);

}  // namespace kestrane::test_support
