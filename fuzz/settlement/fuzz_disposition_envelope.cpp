#include <cstddef>
#include <cstdint>
#include <string>

#include "settlement/disposition_envelope.h"
#include "support/signers/disposition_signer.h"
#include "util/hex.h"
#include "util/text_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const kestrane::trust::TrustPolicy policy = kestrane::test_support::disposition_trust_policy();
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Odd first byte: the rest is a payload, signed so verification passes and the
  // payload checks see it. Even: the rest is the envelope itself.
  std::string envelope = rest;
  if ((data[0] & 1) != 0) {
    kestrane::test_support::DispositionIssue issue;
    issue.payload_text = rest;
    envelope = kestrane::test_support::disposition_envelope(issue);
  }
  // The other bits move the clock across the fixture's window, a few seconds at a time.
  const std::int64_t now_ms = kestrane::test_support::kDispositionNowMs + (data[0] >> 1) * 5'000 - 320'000;

  const auto verified =
      kestrane::settlement::verify_disposition_envelope(kestrane::util::as_bytes(envelope), policy, now_ms);
  if (!verified) return 0;
  if (envelope.size() > kestrane::settlement::kMaxDispositionEnvelopeBytes ||
      !kestrane::util::is_uuid_v4_text(verified->disposition_id) ||
      !kestrane::util::is_identifier(verified->operation_id) || !kestrane::util::is_identifier(verified->device_id) ||
      !kestrane::util::is_identifier(verified->site_id) ||
      verified->envelope_sha256 != kestrane::util::sha256_hex(kestrane::util::as_bytes(envelope))) {
    __builtin_trap();
  }
  return 0;
}
