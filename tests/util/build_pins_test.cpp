/*
 * Checks that the root pins compiled into this build are the test root's public key and its
 * SHA-256, both in hex.
 */
#include "kestrane/build_pins.h"

#include <gtest/gtest.h>

#include <string>

#include "support/signers/test_keys.h"
#include "util/crypto.h"

namespace kestrane {
namespace {

TEST(BuildPins, TestPresetsPinTheTestRoot) {
  const auto root = test_support::TestSigningKey::test_root();
  EXPECT_EQ(std::string(build_pins::kRootPublicKeyHex), test_support::hex_of(root.public_key()));
  EXPECT_EQ(std::string(build_pins::kRootPublicKeySha256Hex), test_support::hex_of(util::sha256(root.public_key())));
}

}  // namespace
}  // namespace kestrane
