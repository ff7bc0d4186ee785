/*
 * Turns a pair of hex pins into the Ed25519 root key, and accepts the key only when its SHA-256
 * equals the pinned digest.
 */
#include "trust/compiled_root.h"

#include <algorithm>

#include "kestrane/build_pins.h"
#include "util/crypto.h"
#include "util/hex.h"

namespace kestrane::trust {

std::optional<Ed25519PublicKey> root_from_pins(std::string_view public_key_hex, std::string_view expected_sha256_hex) {
  const auto key = util::decode_hex_bounded(public_key_hex, 32);
  const auto expected = util::decode_hex_bounded(expected_sha256_hex, 32);
  // Bounded decoding plus the size checks admit exactly 32 bytes each, so a shorter text of valid
  // hex is refused here.
  if (!key || !expected || key->size() != 32 || expected->size() != 32) return std::nullopt;
  const util::Sha256Digest digest = util::sha256(*key);
  if (!std::equal(digest.begin(), digest.end(), expected->begin(), expected->end())) return std::nullopt;
  Ed25519PublicKey root{};
  std::copy(key->begin(), key->end(), root.begin());
  return root;
}

std::optional<Ed25519PublicKey> compiled_trust_root() {
  return root_from_pins(build_pins::kRootPublicKeyHex, build_pins::kRootPublicKeySha256Hex);
}

}  // namespace kestrane::trust
