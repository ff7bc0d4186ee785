/*
 * Deterministic Ed25519 test keys made with libsodium from 32-byte seeds: a hex seed, the SHA-256
 * of a label, or the fixed test-root seed.
 */
#include "support/signers/test_keys.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "util/crypto.h"

namespace kestrane::test_support {
namespace {

// Same seed as tests/fixtures/test-root.seed.hex; the presets pin its public key.
constexpr std::string_view kTestRootSeedHex = "cec27a6dc1664ee64797135ed64f88a3552fc2754b2faf5d536c0d70a9fe5184";

}  // namespace

Seed seed_from_hex(std::string_view hex64) {
  // Any length but 64 characters aborts before decoding.
  if (hex64.size() != 64) std::abort();
  const util::Bytes bytes = bytes_from_hex(hex64);
  Seed seed{};
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  return seed;
}

TestSigningKey::TestSigningKey(const Seed& seed) {
  // libsodium must be initialised before keypair generation; a failure aborts.
  if (sodium_init() < 0) std::abort();
  crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

TestSigningKey TestSigningKey::from_label(std::string_view label) {
  // The seed is the label's SHA-256, so one label always yields one key.
  return TestSigningKey(util::sha256(util::as_bytes(label)));
}

TestSigningKey TestSigningKey::test_root() { return TestSigningKey(seed_from_hex(kTestRootSeedHex)); }

Signature TestSigningKey::sign(util::ByteView message) const {
  Signature signature{};
  // A detached 64-byte signature; the length output is not needed.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data());
  return signature;
}

}  // namespace kestrane::test_support
