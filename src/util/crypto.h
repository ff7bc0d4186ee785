#pragma once

#include <array>
#include <cstdint>

#include "util/bytes.h"

namespace kestrane::util {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);

// True only for a valid signature under a canonical, full-order public key with a
// canonical scalar. Wrong lengths give false; nothing here ever throws or aborts.
bool verify_ed25519(ByteView public_key, ByteView message, ByteView signature);

}  // namespace kestrane::util
