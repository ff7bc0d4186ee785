#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "trust/trust_chain.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::settlement {

inline constexpr std::string_view kFenceDispositionEnvelopeDomain = "fence-disposition";
inline constexpr std::size_t kMaxDispositionEnvelopeBytes = 8192;

// What applying a disposition needs of a verified one.
struct VerifiedDisposition {
  std::string disposition_id;
  std::string operation_id;
  std::string device_id;
  std::string site_id;
  // Of the whole envelope bytes as received: the same disposition re-signed is another envelope.
  std::string envelope_sha256;
};

// Verifies a fence-disposition envelope against the policy's "fence_disposition"
// keys at `now_ms` (Unix milliseconds). Nothing in the payload is looked at before
// its signature holds. Codes in settlement/codes.h; pure: no files, no clock.
util::Result<VerifiedDisposition> verify_disposition_envelope(util::ByteView envelope, const trust::TrustPolicy& policy,
                                                              std::int64_t now_ms);

}  // namespace kestrane::settlement
