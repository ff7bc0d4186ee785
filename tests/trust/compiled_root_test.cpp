/*
 * Tests that test builds pin the test root key, and that root_from_pins configures a root only
 * when the hex key and the hex digest pin match each other exactly.
 */
#include "trust/compiled_root.h"

#include <gtest/gtest.h>

#include <string>

#include "support/signers/test_signatures.h"
#include "util/crypto.h"

namespace kestrane::trust {
namespace {

using test_support::hex_of;
using test_support::TestSigningKey;

TEST(CompiledTrustRoot, TestBuildsPinTheTestRoot) {
  const auto root = compiled_trust_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(hex_of(*root), hex_of(TestSigningKey::test_root().public_key()));
}

// Both pins must be present and consistent; any empty pin leaves the root unconfigured.
TEST(CompiledTrustRoot, ConfiguredOnlyWhenTheKeyHasThePinnedDigest) {
  const auto key = TestSigningKey::test_root().public_key();
  const std::string key_hex = hex_of(key);
  const std::string digest_hex = hex_of(util::sha256(key));
  EXPECT_TRUE(root_from_pins(key_hex, digest_hex));
  EXPECT_FALSE(root_from_pins("", ""));
  EXPECT_FALSE(root_from_pins(key_hex, ""));
  EXPECT_FALSE(root_from_pins("", digest_hex));
  // A digest pin taken from another root's key id does not match this key.
  EXPECT_FALSE(root_from_pins(key_hex, test_support::key_id_of(test_support::second_root().public_key())));
  std::string upper = key_hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The hex comparison is exact, so upper-case hex is refused even though it names the same bytes.
  EXPECT_FALSE(root_from_pins(upper, digest_hex));
  // The key is one byte short, and its digest pin matches it. It is still refused, so two
  // consistent pins are not enough on their own.
  EXPECT_FALSE(root_from_pins(key_hex.substr(2), hex_of(util::sha256(util::Bytes(key.begin() + 1, key.end())))));
}

}  // namespace
}  // namespace kestrane::trust
