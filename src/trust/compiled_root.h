#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrane::trust {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// The root key pinned into this build, or none when the build pins no root or the
// pinned key does not have the pinned digest.
std::optional<Ed25519PublicKey> compiled_trust_root();

// The rule behind compiled_trust_root, for any pair of pins given as hex texts.
std::optional<Ed25519PublicKey> root_from_pins(std::string_view public_key_hex, std::string_view expected_sha256_hex);

}  // namespace kestrane::trust
