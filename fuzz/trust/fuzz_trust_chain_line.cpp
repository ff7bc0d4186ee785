#include <cstddef>
#include <cstdint>
#include <string>

#include "support/signers/test_keys.h"
#include "support/signers/trust_signer.h"
#include "trust/trust_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const kestrane::trust::Ed25519PublicKey root =
      kestrane::test_support::TestSigningKey::test_root().public_key();
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Odd first byte: the rest is a payload, signed so verification passes and the
  // payload reader and chain checks see it. Even: the rest is the line itself.
  const std::string line =
      (data[0] & 1) != 0 ? kestrane::test_support::envelope_text(kestrane::test_support::sign_payload(rest)) : rest;

  kestrane::trust::TrustChainState state(root);
  const auto before = state.seq;
  const auto verified = kestrane::trust::verify_trust_chain_line(state, kestrane::util::as_bytes(line));
  if (verified ? state.seq != before + 1 : state.seq != before) __builtin_trap();
  if (verified) (void)kestrane::trust::finish_trust_policy(state, 1'800'000'000);
  return 0;
}
