/*
 * Tests parse_signed_envelope, which takes envelope text, the expected domain and a byte bound,
 * and returns the envelope with its decoded payload and signature or a result code. Valid
 * envelopes come from the test signer over a small payload, and each test edits that text or its
 * members to reach one code. The member cases also fix the order of the checks: domain and signer
 * id first, then payload hex, then signature hex.
 */
#include "trust/signed_envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_code.h"
#include "support/signers/trust_signer.h"
#include "support/test_text.h"

namespace kestrane::trust {
namespace {

SignedEnvelope valid_envelope() { return test_support::sign_payload(R"({"a":1})"); }

// Every parse here expects the trust-policy domain, with a bound well above these envelopes.
util::Result<ParsedEnvelope> parse(const std::string& text, std::size_t bound = 40000) {
  return parse_signed_envelope(util::as_bytes(text), "trust-policy", bound);
}

// The result code as text, "OK" on success, so the expectations can be written as plain strings.
std::string code_of(const std::string& text, std::size_t bound = 40000) {
  return test_support::code_of(parse(text, bound));
}

using test_support::replaced;

TEST(SignedEnvelope, ParsesTheObjectAndTheArrayForm) {
  const SignedEnvelope envelope = valid_envelope();
  for (const std::string& text : {test_support::envelope_text(envelope), test_support::envelope_array_text(envelope)}) {
    const auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->envelope.payload_hex, envelope.payload_hex);
    EXPECT_EQ(parsed->envelope.signer_key_id, envelope.signer_key_id);
    EXPECT_EQ(parsed->payload, util::Bytes(util::as_bytes(R"({"a":1})").begin(), util::as_bytes(R"({"a":1})").end()));
    EXPECT_EQ(test_support::hex_of(parsed->signature), envelope.signature_hex);
  }
}

TEST(SignedEnvelope, BoundAndCanonicalForm) {
  const std::string text = test_support::envelope_text(valid_envelope());
  // A bound equal to the text length is accepted. One byte less is refused under the same code as
  // non-canonical text.
  EXPECT_EQ(code_of(text, text.size()), "OK");
  EXPECT_EQ(code_of(text, text.size() - 1), "ENVELOPE_NOT_CANONICAL");
  EXPECT_EQ(code_of(""), "ENVELOPE_NOT_CANONICAL");
  // One added space after a member name is enough to break the canonical form.
  EXPECT_EQ(code_of(replaced(text, "\"domain\":", "\"domain\": ")), "ENVELOPE_NOT_CANONICAL");
  // The same members with two of them out of byte order.
  const SignedEnvelope envelope = valid_envelope();
  // Builds the envelope with payload_hex and domain swapped, leaving the members from schema on
  // unchanged.
  const std::string swapped = "{\"payload_hex\":\"" + envelope.payload_hex + "\",\"domain\":\"trust-policy\"," +
                              text.substr(text.find("\"schema\""));
  EXPECT_EQ(code_of(swapped), "ENVELOPE_NOT_CANONICAL");
}

TEST(SignedEnvelope, ShapeFailures) {
  const std::string text = test_support::envelope_text(valid_envelope());
  // Shape refusals: an unknown member, payload_hex as a number, a missing member, a bare string,
  // and an array with one element too few.
  EXPECT_EQ(code_of(replaced(text, "}", ",\"zz\":\"x\"}")), "ENVELOPE_SCHEMA");
  const std::string payload_member = "\"payload_hex\":\"" + valid_envelope().payload_hex + "\"";
  EXPECT_EQ(code_of(replaced(text, payload_member, "\"payload_hex\":7")), "ENVELOPE_SCHEMA");
  EXPECT_EQ(code_of(replaced(text, payload_member + ",", "")), "ENVELOPE_SCHEMA");
  EXPECT_EQ(code_of("\"trust-policy\""), "ENVELOPE_SCHEMA");
  std::string four = test_support::envelope_array_text(valid_envelope());
  // Drops the last element of the array form, leaving four of the five.
  four = four.substr(0, four.rfind(",\"")) + "]";
  EXPECT_EQ(code_of(four), "ENVELOPE_SCHEMA");
}

struct MemberCase {
  const char* name;
  void (*edit)(SignedEnvelope&);
  const char* code;
};

// Each row edits a valid envelope. The signer id must be 64 lowercase hex characters, the payload
// at most 16384 bytes (32768 hex characters) and not empty, and the signature exactly 64 bytes.
const MemberCase kMemberCases[] = {
    {"fence-disposition domain", [](SignedEnvelope& e) { e.domain = "fence-disposition"; }, "ENVELOPE_DOMAIN"},
    {"schema one character off", [](SignedEnvelope& e) { e.schema.back() = 'E'; }, "ENVELOPE_DOMAIN"},
    {"upper-case signer id", [](SignedEnvelope& e) { e.signer_key_id[0] = 'A'; }, "ENVELOPE_DOMAIN"},
    {"signer id of 63 characters", [](SignedEnvelope& e) { e.signer_key_id.pop_back(); }, "ENVELOPE_DOMAIN"},
    {"signer id of 65 characters", [](SignedEnvelope& e) { e.signer_key_id += "0"; }, "ENVELOPE_DOMAIN"},
    {"signer id not hex", [](SignedEnvelope& e) { e.signer_key_id[5] = 'g'; }, "ENVELOPE_DOMAIN"},
    {"payload of 16384 bytes", [](SignedEnvelope& e) { e.payload_hex = std::string(32768, '7'); }, "OK"},
    {"payload of 16385 bytes", [](SignedEnvelope& e) { e.payload_hex = std::string(32770, '7'); },
     "ENVELOPE_PAYLOAD_HEX"},
    {"empty payload", [](SignedEnvelope& e) { e.payload_hex.clear(); }, "ENVELOPE_PAYLOAD_HEX"},
    {"odd payload", [](SignedEnvelope& e) { e.payload_hex += "0"; }, "ENVELOPE_PAYLOAD_HEX"},
    {"upper-case payload", [](SignedEnvelope& e) { e.payload_hex = "7B7D"; }, "ENVELOPE_PAYLOAD_HEX"},
    {"signature of 63 bytes", [](SignedEnvelope& e) { e.signature_hex.resize(126); }, "ENVELOPE_SIGNATURE_HEX"},
    {"signature of 65 bytes", [](SignedEnvelope& e) { e.signature_hex += "00"; }, "ENVELOPE_SIGNATURE_HEX"},
    {"signature not hex", [](SignedEnvelope& e) { e.signature_hex[9] = 'x'; }, "ENVELOPE_SIGNATURE_HEX"},
    {"payload and signature both bad",
     [](SignedEnvelope& e) {
       // Both hex members are bad, and the payload code wins, so the payload is checked before the
       // signature.
       e.payload_hex = "0";
       e.signature_hex = "0";
     },
     "ENVELOPE_PAYLOAD_HEX"},
    {"bad domain before bad hex",
     [](SignedEnvelope& e) {
       // A wrong domain is reported before bad payload hex.
       e.domain = "other";
       e.payload_hex = "0";
     },
     "ENVELOPE_DOMAIN"},
};

TEST(SignedEnvelope, MemberChecksInOrder) {
  for (const MemberCase& c : kMemberCases) {
    SignedEnvelope envelope = valid_envelope();
    c.edit(envelope);
    EXPECT_EQ(code_of(test_support::envelope_text(envelope)), c.code) << c.name;
  }
}

TEST(SignedEnvelope, FenceDispositionDomainIsAcceptedWhereExpected) {
  SignedEnvelope envelope = valid_envelope();
  envelope.domain = "fence-disposition";
  const std::string text = test_support::envelope_text(envelope);
  // The same parser accepts the fence-disposition domain when the caller asks for it, here with an
  // 8192-byte bound.
  EXPECT_TRUE(parse_signed_envelope(util::as_bytes(text), "fence-disposition", 8192));
}

}  // namespace
}  // namespace kestrane::trust
