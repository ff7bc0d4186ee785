/*
 * Tests sha256 against fixed digest vectors and verify_ed25519 against the RFC 8032 vectors, then
 * feeds it signatures and keys it must refuse: S not reduced below the group order, flipped bits,
 * off-curve, non-canonical and small-order keys, and inputs of the wrong length. The same seeds
 * drive TestSigningKey, so the test signer is checked to derive the same public key and signature
 * bytes as the vectors.
 */
#include "util/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "support/signers/test_keys.h"

namespace kestrane::util {
namespace {

using test_support::bytes_from_hex;
using test_support::hex_of;
using test_support::seed_from_hex;
using test_support::TestSigningKey;

struct Sha256Vector {
  std::string message;
  const char* digest;
};

TEST(Sha256, Fips180Vectors) {
  const Sha256Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Only the message size is printed on failure, since one message is a million bytes.
  for (const auto& v : vectors) EXPECT_EQ(hex_of(sha256(as_bytes(v.message))), v.digest) << v.message.size();
}

struct Ed25519Vector {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Ed25519Vector kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032VectorsVerifyAndMatchTheTestSigner) {
  for (const auto& v : kRfc8032) {
    // Ed25519 signing is deterministic, so the signer's output must match the vector's signature
    // byte for byte.
    const TestSigningKey key(seed_from_hex(v.seed));
    const Bytes message = bytes_from_hex(v.message);
    EXPECT_EQ(hex_of(key.public_key()), v.public_key);
    EXPECT_EQ(hex_of(key.sign(message)), v.signature);
    EXPECT_TRUE(verify_ed25519(bytes_from_hex(v.public_key), message, bytes_from_hex(v.signature)));
  }
}

// Adds the group order L to the signature's S half, giving the non-canonical S + L
// that a lax verifier reduces and accepts.
Bytes with_s_plus_order(Bytes signature) {
  static const std::uint8_t order_le[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // S occupies bytes 32 to 63 of the signature in little-endian order, so the sum runs from byte
  // 32 upward and each byte's overflow carries into the next; a carry out of the last byte is
  // dropped.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + order_le[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return signature;
}

TEST(Ed25519, RefusesWhatALaxVerifierAccepts) {
  // The third vector is used because its message is non-empty, so its first byte can be flipped
  // below.
  const Ed25519Vector& v = kRfc8032[2];
  const Bytes key = bytes_from_hex(v.public_key);
  const Bytes message = bytes_from_hex(v.message);
  const Bytes signature = bytes_from_hex(v.signature);
  ASSERT_TRUE(verify_ed25519(key, message, signature));

  Bytes flipped_message = message;
  flipped_message[0] ^= 0x01;
  Bytes flipped_signature = signature;
  // Byte 5 lies in the R half, so this alters the committed point rather than S.
  flipped_signature[5] ^= 0x80;

  struct Case {
    const char* name;
    Bytes key;
    Bytes message;
    Bytes signature;
  };
  // Every case must fail verification, including a valid signature paired with a wrong or
  // malformed key.
  const Case cases[] = {
      {"S >= L", key, message, with_s_plus_order(signature)},
      {"one flipped message bit", key, flipped_message, signature},
      {"one flipped signature bit", key, message, flipped_signature},
      // y = 2 has no x on the curve.
      {"off-curve key", bytes_from_hex("0200000000000000000000000000000000000000000000000000000000000000"), message,
       signature},
      // y = p + 3: the non-canonical encoding of a point that is on the curve.
      {"non-canonical key", bytes_from_hex("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), message,
       signature},
      {"identity key (small order)", bytes_from_hex("0100000000000000000000000000000000000000000000000000000000000000"),
       message, signature},
      {"order-8 key", bytes_from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"), message,
       signature},
      {"short key", Bytes(key.begin(), key.end() - 1), message, signature},
      {"short signature", key, message, Bytes(signature.begin(), signature.end() - 1)},
      {"empty signature", key, message, Bytes{}},
  };
  // The short and empty cases show a key must be exactly 32 bytes and a signature exactly 64; each
  // case's name is printed if it is wrongly accepted.
  for (const auto& c : cases) EXPECT_FALSE(verify_ed25519(c.key, c.message, c.signature)) << c.name;
}

TEST(Ed25519, SmallOrderKeyWithForgeableSignatureIsRefused) {
  // With the identity as key, R = identity and S = 0 satisfy the verification
  // equation for every message; only a small-order check stops it.
  const Bytes identity = bytes_from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  // The first 32 bytes encode R as the identity point, y = 1 in little-endian order, and the last
  // 32 bytes leave S as zero.
  Bytes signature(64, 0);
  signature[0] = 1;
  EXPECT_FALSE(verify_ed25519(identity, as_bytes("any message"), signature));
}

}  // namespace
}  // namespace kestrane::util
