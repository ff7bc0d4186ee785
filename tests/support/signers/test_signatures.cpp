/*
 * Assembles signing messages in the right and the wrong forms, signs them, and derives key ids and
 * fixed labelled keys.
 */
#include "support/signers/test_signatures.h"

#include "util/crypto.h"

namespace kestrane::test_support {

util::Bytes test_signing_message(std::string_view domain_text, util::ByteView signed_bytes, MessageForm form) {
  util::Bytes message;
  // For kDomainTextZeroByte, domain "ab" and bytes {1} give 'a','b',0,1.
  // kDomainTextWithoutZeroByte drops the 0, and kSignedBytesOnly drops the domain too.
  if (form != MessageForm::kSignedBytesOnly) {
    const util::ByteView domain = util::as_bytes(domain_text);
    message.insert(message.end(), domain.begin(), domain.end());
  }
  if (form == MessageForm::kDomainTextZeroByte) message.push_back(0x00);
  message.insert(message.end(), signed_bytes.begin(), signed_bytes.end());
  return message;
}

Signature sign_document(const TestSigningKey& key, std::string_view domain_text, util::ByteView signed_bytes,
                        MessageForm form) {
  return key.sign(test_signing_message(domain_text, signed_bytes, form));
}

// The digest is over the 32 raw key bytes, not their hex text.
std::string key_id_of(const PublicKey& public_key) { return hex_of(util::sha256(public_key)); }

TestSigningKey second_root() { return TestSigningKey::from_label("kestrane test second root"); }

TestSigningKey authority_signing_key(std::string_view label) {
  return TestSigningKey::from_label(std::string("kestrane test authority ") + std::string(label));
}

}  // namespace kestrane::test_support
