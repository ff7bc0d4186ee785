#pragma once

// Test-only signatures by the system's signing rule, and by the near misses of it that
// the verifiers must refuse. Linked by tests and test tools alone.

#include <string>
#include <string_view>

#include "support/signers/test_keys.h"
#include "util/bytes.h"

namespace kestrane::test_support {

// How a signed message is put together. Only kDomainTextZeroByte is the system's rule;
// the others are faults a verifier has to notice.
enum class MessageForm {
  kDomainTextZeroByte,
  kSignedBytesOnly,
  kDomainTextWithoutZeroByte,
};

util::Bytes test_signing_message(std::string_view domain_text, util::ByteView signed_bytes, MessageForm form);

Signature sign_document(const TestSigningKey& key, std::string_view domain_text, util::ByteView signed_bytes,
                        MessageForm form = MessageForm::kDomainTextZeroByte);

// Lower-case hex SHA-256 of a public key: how documents name their signer.
std::string key_id_of(const PublicKey& public_key);

// Fixed test keys besides the pinned test root: a root the build does not pin, and
// operation authority keys named by label.
TestSigningKey second_root();
TestSigningKey authority_signing_key(std::string_view label);

}  // namespace kestrane::test_support
