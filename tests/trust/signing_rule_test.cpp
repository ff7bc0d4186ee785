/*
 * Signatures are checked over one message built from the domain text, a zero byte and the signed
 * bytes. verify_signed_bytes must accept only a signature over exactly that message made with the
 * matching key. The test_support signer builds the other message forms, so each departure from
 * this rule can be shown to fail.
 */
#include "trust/signing_rule.h"

#include <gtest/gtest.h>

#include <string>

#include "support/signers/test_signatures.h"

namespace kestrane::trust {
namespace {

using test_support::MessageForm;
using test_support::sign_document;
using test_support::TestSigningKey;

// The payload holds its own zero byte and 0xff, so the first test shows payload bytes copied after
// the separator unchanged.
const util::Bytes kPayload = {'{', '}', 0x00, 0xff};

TEST(SigningRule, MessageIsDomainTextZeroByteThenSignedBytes) {
  const util::Bytes message = signing_message("ab", kPayload);
  EXPECT_EQ(message, (util::Bytes{'a', 'b', 0x00, '{', '}', 0x00, 0xff}));
  // An empty payload still keeps the separator, so "ab" gives three bytes.
  EXPECT_EQ(signing_message("ab", {}), (util::Bytes{'a', 'b', 0x00}));
}

TEST(SigningRule, OnlyTheRuleVerifies) {
  const auto key = TestSigningKey::from_label("signing rule");
  const auto verify = [&](const test_support::Signature& signature) {
    return verify_signed_bytes(key.public_key(), kTrustPolicyDomainText, kPayload, signature);
  };
  EXPECT_TRUE(verify(sign_document(key, kTrustPolicyDomainText, kPayload)));
  EXPECT_FALSE(verify(sign_document(key, kTrustPolicyDomainText, kPayload, MessageForm::kSignedBytesOnly)));
  EXPECT_FALSE(verify(sign_document(key, kTrustPolicyDomainText, kPayload, MessageForm::kDomainTextWithoutZeroByte)));
  // The envelope's domain member names the kind of document; it is not the signed domain text.
  EXPECT_FALSE(verify(sign_document(key, "trust-policy", kPayload)));
  EXPECT_FALSE(verify(sign_document(key, kFenceDispositionDomainText, kPayload)));
}

TEST(SigningRule, AnotherKeyOrAFlippedBitFails) {
  const auto key = TestSigningKey::from_label("signing rule");
  const auto other = TestSigningKey::from_label("another signer");
  const auto signature = sign_document(key, kWriteConfirmationDomainText, kPayload);
  EXPECT_FALSE(verify_signed_bytes(other.public_key(), kWriteConfirmationDomainText, kPayload, signature));
  util::Bytes flipped = kPayload;
  flipped[1] ^= 0x01;
  EXPECT_FALSE(verify_signed_bytes(key.public_key(), kWriteConfirmationDomainText, flipped, signature));
}

}  // namespace
}  // namespace kestrane::trust
