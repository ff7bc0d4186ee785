#pragma once

// Test-only signing. Signing code and seeds never reach a program: this library
// is linked by tests and test tools alone.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/test_hex.h"
#include "util/bytes.h"

namespace kestrane::test_support {

using Seed = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

class TestSigningKey {
 public:
  explicit TestSigningKey(const Seed& seed);
  // A key derived from a label, so every fixture key has a readable origin.
  static TestSigningKey from_label(std::string_view label);
  // The TEST-ONLY trust root pinned by the test presets (tests/fixtures/test-root.seed.hex).
  static TestSigningKey test_root();

  PublicKey public_key() const { return public_key_; }
  Signature sign(util::ByteView message) const;

 private:
  PublicKey public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

Seed seed_from_hex(std::string_view hex64);

}  // namespace kestrane::test_support
