/*
 * Table tests of verify_disposition_envelope against a trust policy and a time in milliseconds.
 * Each row starts from a valid issue, the listed keys and kDispositionNowMs. It makes one edit to
 * the issue, the keys, the time or the final text, and expects one result code. Rows where two
 * faults meet fix the order of the checks: size, envelope form and domain, key lookup, signature,
 * the payload's canonical form, its schema and identifiers, the action, time format, and finally
 * the validity window. A second test shows that an accepted envelope gives its identifiers and the
 * SHA-256 of the bytes as received.
 */
#include "settlement/disposition_envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_code.h"
#include "support/signers/disposition_signer.h"
#include "support/test_text.h"
#include "util/hex.h"

namespace kestrane::settlement {
namespace {

using test_support::DispositionIssue;
using test_support::kDispositionExpiresUnix;
using test_support::kDispositionIssuedUnix;
using test_support::kDispositionNowMs;
using test_support::MessageForm;
using test_support::replaced;
using test_support::utc_text;

// Everything one verification takes: the disposition as issued, the keys the
// trust policy lists, the time, and an edit of the final envelope text.
struct Scenario {
  DispositionIssue issue;
  std::vector<trust::AuthorityKeyFile> keys = test_support::disposition_authority_keys();
  std::int64_t now_ms = kDispositionNowMs;
  // Applied last, to the text already signed, so an edit can break a signature or a form the
  // signer would never produce. It is a plain function pointer, so only captureless lambdas fit.
  std::string (*edit_text)(const std::string&) = nullptr;
};

std::string envelope_of(const Scenario& s) {
  const std::string text = test_support::disposition_envelope(s.issue);
  return s.edit_text != nullptr ? s.edit_text(text) : text;
}

std::string code_of(const Scenario& s) {
  const std::string envelope = envelope_of(s);
  // The trust policy is rebuilt from s.keys on each call, so a row's edits to the key list or to a
  // key's validity take effect.
  return test_support::code_of(
      verify_disposition_envelope(util::as_bytes(envelope), test_support::verified_trust_policy(s.keys), s.now_ms));
}

// Seconds to milliseconds, so the window rows can step a single millisecond past each end.
constexpr std::int64_t kIssuedMs = kDispositionIssuedUnix * 1000;
constexpr std::int64_t kExpiresMs = kDispositionExpiresUnix * 1000;

// The last listed key is the one the default issue signs with. Rows change its not_before_unix and
// not_after_unix here.
trust::AuthorityKeyFile& disposer_entry(Scenario& s) { return s.keys.back(); }

// A valid payload whose operator_ref is long enough to make the envelope exactly
// `bytes` long; each payload byte takes two hex characters.
std::string payload_text_for_envelope_of(std::size_t bytes) {
  Payload payload = test_support::valid_disposition_payload();
  payload.operator_ref.clear();
  DispositionIssue issue;
  issue.payload = payload;
  // Measures the envelope with an empty operator_ref. Each operator_ref character adds one payload
  // byte, and so two hex characters. If the shortest envelope were 1,000 bytes, an 8,192-byte
  // envelope would need (8,192 − 1,000) / 2 = 3,596 characters. An odd difference cannot be
  // reached, hence the EXPECT.
  const std::size_t shortest = test_support::disposition_envelope(issue).size();
  EXPECT_EQ((bytes - shortest) % 2, 0u) << "an envelope of " << bytes << " bytes cannot be made this way";
  payload.operator_ref.assign((bytes - shortest) / 2, 'o');
  return test_support::disposition_payload_text(payload);
}

// The payload text is taken as given and signed as it is. A row can therefore make a payload that
// is validly signed but not canonical.
std::string payload_text_with(const std::string& from, const std::string& to) {
  return replaced(test_support::disposition_payload_text(test_support::valid_disposition_payload()), from, to);
}

struct Row {
  const char* name;
  void (*edit)(Scenario&);
  const char* code;
};

// One valid envelope; each row mutates it, and rows where two faults meet show
// which check runs first.
const Row kRows[] = {
    {"valid", [](Scenario&) {}, "OK"},
    {"envelope in array form", [](Scenario& s) { s.issue.array_form = true; }, "OK"},
    {"payload in array form",
     [](Scenario& s) { s.issue.payload_text = test_support::disposition_payload_array_text(s.issue.payload); }, "OK"},

    // Size, counted on the bytes as received.
    {"empty envelope", [](Scenario& s) { s.edit_text = [](const std::string&) { return std::string(); }; },
     "DISPOSITION_ENVELOPE_SIZE"},
    {"8193 bytes", [](Scenario& s) { s.issue.padded_to_bytes = 8193; }, "DISPOSITION_ENVELOPE_SIZE"},
    {"8192 bytes, signed and canonical: only the long operator_ref is refused",
     [](Scenario& s) { s.issue.payload_text = payload_text_for_envelope_of(8192); }, "DISPOSITION_PAYLOAD_SCHEMA"},
    {"8194 bytes, signed and canonical", [](Scenario& s) { s.issue.payload_text = payload_text_for_envelope_of(8194); },
     "DISPOSITION_ENVELOPE_SIZE"},
    {"8192 bytes pass the size test, then are not canonical", [](Scenario& s) { s.issue.padded_to_bytes = 8192; },
     "DISPOSITION_ENVELOPE_INVALID"},
    {"8193 bytes with a foreign domain: size first",
     [](Scenario& s) {
       // The domain check runs only after the size check.
       s.issue.padded_to_bytes = 8193;
       s.issue.signing.envelope_domain = "trust-policy";
     },
     "DISPOSITION_ENVELOPE_SIZE"},

    // The envelope parser: only a wrong kind of document keeps a code of its own.
    {"trust-policy domain", [](Scenario& s) { s.issue.signing.envelope_domain = "trust-policy"; },
     "DISPOSITION_ENVELOPE_DOMAIN"},
    {"envelope schema one character off",
     [](Scenario& s) {
       // A schema that differs by one letter counts as the wrong kind of document and gets the
       // domain code.
       s.edit_text = [](const std::string& t) { return replaced(t, "0.2-candidate", "0.2-candidatE"); };
     },
     "DISPOSITION_ENVELOPE_DOMAIN"},
    {"signer id with an upper-case digit",
     [](Scenario& s) {
       // A key id starting with an upper-case letter also gets the domain code, not INVALID.
       s.edit_text = [](const std::string& t) { return replaced(t, "\"signer_key_id\":\"", "\"signer_key_id\":\"A"); };
     },
     "DISPOSITION_ENVELOPE_DOMAIN"},
    {"blank after a colon",
     [](Scenario& s) { s.edit_text = [](const std::string& t) { return replaced(t, "\"domain\":", "\"domain\": "); }; },
     "DISPOSITION_ENVELOPE_INVALID"},
    {"sixth member",
     [](Scenario& s) { s.edit_text = [](const std::string& t) { return replaced(t, "}", ",\"zz\":\"x\"}"); }; },
     "DISPOSITION_ENVELOPE_INVALID"},
    {"upper-case digit in payload_hex", [](Scenario& s) { s.issue.upper_case_payload_hex = true; },
     "DISPOSITION_ENVELOPE_INVALID"},
    {"signature of 65 bytes",
     [](Scenario& s) {
       // Two more hex digits before the closing quote add one byte to the signature. The row name
       // shows 65 bytes is refused.
       s.edit_text = [](const std::string& t) { return replaced(t, "\",\"signer_key_id\"", "00\",\"signer_key_id\""); };
     },
     "DISPOSITION_ENVELOPE_INVALID"},
    {"foreign domain and bad payload hex: domain first",
     [](Scenario& s) {
       // Domain before payload hex.
       s.issue.signing.envelope_domain = "trust-policy";
       s.issue.upper_case_payload_hex = true;
     },
     "DISPOSITION_ENVELOPE_DOMAIN"},
    {"bad payload hex from an unlisted signer: the envelope first",
     [](Scenario& s) {
       // A malformed envelope is refused before its signer is looked up.
       s.issue.upper_case_payload_hex = true;
       s.issue.signing.signer = test_support::authority_signing_key("stranger");
     },
     "DISPOSITION_ENVELOPE_INVALID"},

    // Key lookup: listed, with the role, and valid at floor(now_ms / 1000).
    {"signer not listed", [](Scenario& s) { s.issue.signing.signer = test_support::authority_signing_key("stranger"); },
     "DISPOSITION_KEY_NOT_IN_TRUST_POLICY"},
    {"signed by the root", [](Scenario& s) { s.issue.signing.signer = test_support::TestSigningKey::test_root(); },
     "DISPOSITION_KEY_NOT_IN_TRUST_POLICY"},
    {"write-confirmation key whose signature verifies",
     [](Scenario& s) { s.issue.signing.signer = test_support::confirmation_signing_key(); },
     "DISPOSITION_KEY_NOT_IN_TRUST_POLICY"},
    {"policy without keys", [](Scenario& s) { s.keys.clear(); }, "DISPOSITION_KEY_NOT_IN_TRUST_POLICY"},
    {"key valid from the current second",
     [](Scenario& s) { disposer_entry(s).not_before_unix = test_support::kTestNow; }, "OK"},
    {"key valid from the next second",
     [](Scenario& s) { disposer_entry(s).not_before_unix = test_support::kTestNow + 1; },
     "DISPOSITION_KEY_NOT_IN_TRUST_POLICY"},
    {"last millisecond of the key",
     [](Scenario& s) {
       // floor((kDispositionNowMs + 999) / 1000) is still the current second, before
       // not_after_unix one second on. At + 1000 the second reaches not_after_unix and the key no
       // longer holds.
       disposer_entry(s).not_after_unix = test_support::kTestNow + 1;
       s.now_ms = kDispositionNowMs + 999;
     },
     "OK"},
    {"key ended at this second",
     [](Scenario& s) {
       disposer_entry(s).not_after_unix = test_support::kTestNow + 1;
       s.now_ms = kDispositionNowMs + 1000;
     },
     "DISPOSITION_KEY_NOT_IN_TRUST_POLICY"},
    {"key from second 0 at 0 ms: the key holds, the disposition has not begun",
     [](Scenario& s) {
       // At 0 ms the second is 0, not before not_before_unix 0, so the key passes. The payload's
       // window, far later, refuses.
       disposer_entry(s).not_before_unix = 0;
       s.now_ms = 0;
     },
     "DISPOSITION_EXPIRED_OR_NOT_YET_VALID"},
    {"key from second 0 at -1 ms: second -1, rounded down",
     [](Scenario& s) {
       // -1 ms floors to second -1, which is before not_before_unix 0, so the key is refused.
       // Truncating toward zero would give second 0 and let the key pass.
       disposer_entry(s).not_before_unix = 0;
       s.now_ms = -1;
     },
     "DISPOSITION_KEY_NOT_IN_TRUST_POLICY"},
    {"ended key and an expired disposition: the key first",
     [](Scenario& s) {
       // A key already ended and a window already expired: the key is checked first.
       disposer_entry(s).not_after_unix = test_support::kTestNow + 1;
       s.now_ms = kExpiresMs + 60'000;
     },
     "DISPOSITION_KEY_NOT_IN_TRUST_POLICY"},
    {"unlisted signer and a payload that is not canonical: the key first",
     [](Scenario& s) {
       // The key lookup runs before the payload's canonical form is checked.
       s.issue.signing.signer = test_support::authority_signing_key("stranger");
       s.issue.payload_text = payload_text_with("\"action\":", "\"action\": ");
     },
     "DISPOSITION_KEY_NOT_IN_TRUST_POLICY"},

    // Signature: domain text, one zero byte, the payload bytes, under the named key.
    {"signed by another key than the one named",
     [](Scenario& s) {
       // The envelope names the listed disposer key while the signature comes from the
       // confirmation key. The key lookup passes and the signature check fails.
       s.issue.named_signer = s.issue.signing.signer.public_key();
       s.issue.signing.signer = test_support::confirmation_signing_key();
     },
     "DISPOSITION_SIGNATURE_INVALID"},
    {"write-confirmation domain text",
     [](Scenario& s) { s.issue.signing.domain_text = "plc-l1 write-confirmation v1"; },
     "DISPOSITION_SIGNATURE_INVALID"},
    {"envelope domain member as domain text", [](Scenario& s) { s.issue.signing.domain_text = "fence-disposition"; },
     "DISPOSITION_SIGNATURE_INVALID"},
    {"no zero byte", [](Scenario& s) { s.issue.signing.form = MessageForm::kDomainTextWithoutZeroByte; },
     "DISPOSITION_SIGNATURE_INVALID"},
    {"payload alone signed", [](Scenario& s) { s.issue.signing.form = MessageForm::kSignedBytesOnly; },
     "DISPOSITION_SIGNATURE_INVALID"},
    {"payload changed after signing",
     [](Scenario& s) {
       // payload_hex is the lower-case hex of the payload, so replacing the hex of one site with
       // another changes the signed bytes but not the signature.
       s.edit_text = [](const std::string& t) {
         const std::string site = util::encode_hex_lower(util::as_bytes("plant-7"));
         return replaced(t, site, util::encode_hex_lower(util::as_bytes("plant-8")));
       };
     },
     "DISPOSITION_SIGNATURE_INVALID"},
    {"bad signature over a payload that is not canonical: the signature first",
     [](Scenario& s) {
       // A signature over the payload alone is caught before the payload's canonical form.
       s.issue.signing.form = MessageForm::kSignedBytesOnly;
       s.issue.payload_text = payload_text_with("\"action\":", "\"action\": ");
     },
     "DISPOSITION_SIGNATURE_INVALID"},
    {"bad signature over an expired disposition: the signature first",
     [](Scenario& s) {
       // A bad signature on an expired disposition: the signature check runs before the window.
       s.issue.signing.form = MessageForm::kSignedBytesOnly;
       s.now_ms = kExpiresMs + 60'000;
     },
     "DISPOSITION_SIGNATURE_INVALID"},

    // The payload's canonical form, then its shape and fields.
    {"signed payload with a blank between two tokens",
     [](Scenario& s) { s.issue.payload_text = payload_text_with("\"action\":", "\"action\": "); },
     "DISPOSITION_PAYLOAD_NOT_CANONICAL"},
    {"signed payload that is not JSON", [](Scenario& s) { s.issue.payload_text = "clear the fence"; },
     "DISPOSITION_PAYLOAD_NOT_CANONICAL"},
    {"payload not canonical with a wrong schema: canonical form first",
     [](Scenario& s) {
       // A wrong schema inside a payload that is not canonical gives the canonical-form code.
       s.issue.payload_text = payload_text_with("\"schema\":\"plc-l1-fence-disposition/1\"", "\"schema\": \"x\"");
     },
     "DISPOSITION_PAYLOAD_NOT_CANONICAL"},
    {"unknown member", [](Scenario& s) { s.issue.payload_text = payload_text_with("}", ",\"zz\":\"x\"}"); },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"missing member", [](Scenario& s) { s.issue.payload_text = payload_text_with("\"action\":\"clear_fence\",", ""); },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"number for a text",
     [](Scenario& s) { s.issue.payload_text = payload_text_with("\"device_id\":\"line-2.plc\"", "\"device_id\":7"); },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"null for a text",
     [](Scenario& s) {
       s.issue.payload_text = payload_text_with("\"device_id\":\"line-2.plc\"", "\"device_id\":null");
     },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"array of eight texts",
     [](Scenario& s) {
       // Drops expires_utc's element from the valid array form, leaving one element too few.
       s.issue.payload_text = replaced(test_support::disposition_payload_array_text(s.issue.payload),
                                       ",\"" + s.issue.payload.expires_utc + "\"", "");
     },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"payload that is a text", [](Scenario& s) { s.issue.payload_text = "\"clear_fence\""; },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"schema one character off", [](Scenario& s) { s.issue.payload.schema = "plc-l1-fence-disposition/2"; },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"upper-case disposition_id",
     [](Scenario& s) { s.issue.payload.disposition_id = "3F2B8C1E-9D4A-4E7B-A1C2-5D6E7F8A9B0C"; },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"disposition_id of UUID version 1",
     [](Scenario& s) { s.issue.payload.disposition_id = "3f2b8c1e-9d4a-1e7b-a1c2-5d6e7f8a9b0c"; },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"empty operation_id", [](Scenario& s) { s.issue.payload.operation_id.clear(); }, "DISPOSITION_PAYLOAD_SCHEMA"},
    {"operation_id of 128 bytes", [](Scenario& s) { s.issue.payload.operation_id = std::string(128, 'o'); }, "OK"},
    {"operation_id of 129 bytes", [](Scenario& s) { s.issue.payload.operation_id = std::string(129, 'o'); },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"device_id with a slash", [](Scenario& s) { s.issue.payload.device_id = "line-2/plc"; },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"site_id with a blank", [](Scenario& s) { s.issue.payload.site_id = "plant 7"; }, "DISPOSITION_PAYLOAD_SCHEMA"},
    {"operator_ref with a blank", [](Scenario& s) { s.issue.payload.operator_ref = "night shift"; },
     "DISPOSITION_PAYLOAD_SCHEMA"},
    {"malformed operator_ref and another action: identifiers first",
     [](Scenario& s) {
       // An operator_ref with a blank is refused as schema before the action is read.
       s.issue.payload.operator_ref = "night shift";
       s.issue.payload.action = "reset";
     },
     "DISPOSITION_PAYLOAD_SCHEMA"},

    {"action with a trailing blank", [](Scenario& s) { s.issue.payload.action = "clear_fence "; },
     "DISPOSITION_ACTION_NOT_CLEAR_FENCE"},
    {"action in upper case", [](Scenario& s) { s.issue.payload.action = "CLEAR_FENCE"; },
     "DISPOSITION_ACTION_NOT_CLEAR_FENCE"},
    {"another action with a malformed time: the action first",
     [](Scenario& s) {
       // The action is checked before the time format.
       s.issue.payload.action = "reset";
       s.issue.payload.issued_utc = "yesterday";
     },
     "DISPOSITION_ACTION_NOT_CLEAR_FENCE"},

    {"issued_utc without its Z", [](Scenario& s) { s.issue.payload.issued_utc.pop_back(); }, "DISPOSITION_TIME_FORMAT"},
    {"expires_utc before 1970", [](Scenario& s) { s.issue.payload.expires_utc = "1969-12-31T23:59:59Z"; },
     "DISPOSITION_TIME_FORMAT"},
    {"expires_utc malformed, the window wrong as well",
     [](Scenario& s) { s.issue.payload.expires_utc = utc_text(kDispositionIssuedUnix - 1) + " "; },
     "DISPOSITION_TIME_FORMAT"},

    // The window: 1 to 600 seconds long, each end widened by 5 s, the end inclusive.
    {"window of 600 s", [](Scenario& s) { s.issue.payload.expires_utc = utc_text(kDispositionIssuedUnix + 600); },
     "OK"},
    {"window of 601 s", [](Scenario& s) { s.issue.payload.expires_utc = utc_text(kDispositionIssuedUnix + 601); },
     "DISPOSITION_EXPIRED_OR_NOT_YET_VALID"},
    {"window of 1 s",
     [](Scenario& s) {
       // A one-second window with the clock at its start is accepted.
       s.issue.payload.expires_utc = utc_text(kDispositionIssuedUnix + 1);
       s.now_ms = kIssuedMs;
     },
     "OK"},
    {"window of 0 s",
     [](Scenario& s) {
       // A window of zero seconds is refused even with the clock at issued.
       s.issue.payload.expires_utc = s.issue.payload.issued_utc;
       s.now_ms = kIssuedMs;
     },
     "DISPOSITION_EXPIRED_OR_NOT_YET_VALID"},
    {"expires before issued",
     [](Scenario& s) {
       // Expiry one second before issue is refused.
       s.issue.payload.expires_utc = utc_text(kDispositionIssuedUnix - 1);
       s.now_ms = kIssuedMs;
     },
     "DISPOSITION_EXPIRED_OR_NOT_YET_VALID"},
    {"5000 ms before issued", [](Scenario& s) { s.now_ms = kIssuedMs - 5000; }, "OK"},
    {"5001 ms before issued", [](Scenario& s) { s.now_ms = kIssuedMs - 5001; }, "DISPOSITION_EXPIRED_OR_NOT_YET_VALID"},
    {"5000 ms after expires", [](Scenario& s) { s.now_ms = kExpiresMs + 5000; }, "OK"},
    {"5001 ms after expires", [](Scenario& s) { s.now_ms = kExpiresMs + 5001; },
     "DISPOSITION_EXPIRED_OR_NOT_YET_VALID"},
};

TEST(DispositionEnvelope, OneMutationPerRow) {
  for (const Row& row : kRows) {
    // A fresh Scenario each time, so one row's edits never reach the next. The row name labels a
    // failure.
    Scenario scenario;
    row.edit(scenario);
    EXPECT_EQ(code_of(scenario), row.code) << row.name;
  }
}

TEST(DispositionEnvelope, AcceptedEnvelopeGivesItsIdentifiersAndDigest) {
  for (const bool array_form : {false, true}) {
    DispositionIssue issue;
    issue.array_form = array_form;
    // Both envelope forms carry the same identifiers, and each digest matches its own bytes.
    const std::string envelope = test_support::disposition_envelope(issue);
    const auto verified = verify_disposition_envelope(util::as_bytes(envelope),
                                                      test_support::disposition_trust_policy(), kDispositionNowMs);
    ASSERT_TRUE(verified) << verified.error().code;
    EXPECT_EQ(verified->disposition_id, issue.payload.disposition_id);
    EXPECT_EQ(verified->operation_id, issue.payload.operation_id);
    EXPECT_EQ(verified->device_id, issue.payload.device_id);
    EXPECT_EQ(verified->site_id, issue.payload.site_id);
    // The digest is of the envelope bytes as received, so the two forms differ.
    EXPECT_EQ(verified->envelope_sha256, util::sha256_hex(util::as_bytes(envelope)));
  }
}

}  // namespace
}  // namespace kestrane::settlement
