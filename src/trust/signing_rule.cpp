/*
 * Builds the signed message from the domain text, one zero byte and then the signed bytes, and
 * checks an Ed25519 signature over it.
 */
#include "trust/signing_rule.h"

#include "util/crypto.h"

namespace kestrane::trust {

util::Bytes signing_message(std::string_view domain_text, util::ByteView signed_bytes) {
  util::Bytes message;
  message.reserve(domain_text.size() + 1 + signed_bytes.size());
  const util::ByteView domain = util::as_bytes(domain_text);
  message.insert(message.end(), domain.begin(), domain.end());
  // Example: domain "d" and bytes "x" give the three bytes 'd', 0x00, 'x'.
  message.push_back(0x00);
  message.insert(message.end(), signed_bytes.begin(), signed_bytes.end());
  return message;
}

bool verify_signed_bytes(util::ByteView public_key, std::string_view domain_text, util::ByteView signed_bytes,
                         util::ByteView signature) {
  return util::verify_ed25519(public_key, signing_message(domain_text, signed_bytes), signature);
}

}  // namespace kestrane::trust
