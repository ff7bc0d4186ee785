/*
 * Parses arbitrary bytes as a signed envelope under two domains and traps if an accepted
 * envelope's payload is empty or exceeds kMaxSignedPayloadBytes.
 */
#include <cstddef>
#include <cstdint>

#include "trust/signed_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kestrane::util::ByteView bytes(data, size);
  for (const auto* domain : {"trust-policy", "fence-disposition"}) {
    const auto parsed = kestrane::trust::parse_signed_envelope(bytes, domain, 40000);
    if (parsed && (parsed->payload.empty() || parsed->payload.size() > kestrane::trust::kMaxSignedPayloadBytes)) {
      __builtin_trap();
    }
  }
  return 0;
}
