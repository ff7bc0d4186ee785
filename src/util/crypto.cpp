#include "util/crypto.h"

#include <sodium.h>

#include <cstdlib>

namespace kestrane::util {
namespace {

void ensure_sodium_ready() {
  // sodium_init is idempotent and thread-safe; a failure means no usable
  // random source or CPU feature probe, which no caller could recover from.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

}  // namespace

Sha256Digest sha256(ByteView data) {
  ensure_sodium_ready();
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), data.data(), data.size());
  return digest;
}

bool verify_ed25519(ByteView public_key, ByteView message, ByteView signature) {
  ensure_sodium_ready();
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  // libsodium refuses S >= L, non-canonical and small-order keys and points off the curve.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace kestrane::util
