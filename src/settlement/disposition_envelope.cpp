/*
 * Verifies a fence-disposition envelope in a fixed order: size, then parsing for the expected
 * domain, then lookup of the signer's key for the fence-disposition role, then the signature over
 * the payload bytes. Only after that are the payload's canonical JSON, fields, action and time
 * window checked. The result carries the payload's identifiers and a SHA-256 of the whole envelope
 * bytes.
 */
#include "settlement/disposition_envelope.h"

#include <optional>
#include <utility>

#include "settlement/codes.h"
#include "settlement/disposition_payload.h"
#include "trust/codes.h"
#include "trust/signed_envelope.h"
#include "trust/signing_rule.h"
#include "util/canonical_json.h"
#include "util/hex.h"
#include "util/text_forms.h"
#include "util/unix_time.h"

namespace kestrane::settlement {
namespace {

// The payload is parsed under its own 4,096-byte cap, half the envelope's 8,192.
constexpr std::size_t kMaxPayloadBytes = 4096;
constexpr std::int64_t kMaxWindowSeconds = 600;
// The signer's clock and ours may disagree by this much either way.
constexpr std::int64_t kClockSkewMs = 5000;

// Only a wrong kind of document keeps its own code; every other envelope fault is one.
util::Code map_envelope_error(util::Code code) {
  return code == trust::codes::ENVELOPE_DOMAIN ? codes::DISPOSITION_ENVELOPE_DOMAIN
                                               : codes::DISPOSITION_ENVELOPE_INVALID;
}

bool payload_fields_hold(const Payload& payload) {
  return payload.schema == kDispositionPayloadSchema && util::is_uuid_v4_text(payload.disposition_id) &&
         util::is_identifier(payload.operation_id) && util::is_identifier(payload.device_id) &&
         util::is_identifier(payload.site_id) && util::is_identifier(payload.operator_ref);
}

// A window of 1 to 600 seconds whose both ends are widened by the skew; its end is inclusive.
bool window_holds(std::int64_t issued_unix, std::int64_t expires_unix, std::int64_t now_ms) {
  // Worked numbers: issued at 1,000 s and expiring at 1,600 s gives length 600, which is allowed,
  // and now must lie between 995,000 and 1,605,000 ms inclusive. An expiry at or before the issue
  // time gives a length under 1 and is refused.
  const std::int64_t length = expires_unix - issued_unix;
  return length >= 1 && length <= kMaxWindowSeconds && now_ms >= issued_unix * 1000 - kClockSkewMs &&
         now_ms <= expires_unix * 1000 + kClockSkewMs;
}

// Each stage returns its own code, in this order: non-canonical JSON, a missing or ill-formed
// field, an action other than clear_fence, an unparsable time, and a window that does not hold.
util::Result<Payload> read_payload(util::ByteView bytes, std::int64_t now_ms) {
  const auto document = util::parse_canonical_json(bytes, kMaxPayloadBytes);
  if (!document) return codes::DISPOSITION_PAYLOAD_NOT_CANONICAL;
  auto payload = util::from_json_value<Payload>(*document);
  if (!payload || !payload_fields_hold(*payload)) return codes::DISPOSITION_PAYLOAD_SCHEMA;
  if (payload->action != kClearFenceAction) return codes::DISPOSITION_ACTION_NOT_CLEAR_FENCE;
  const auto issued = util::parse_utc_timestamp(payload->issued_utc);
  const auto expires = util::parse_utc_timestamp(payload->expires_utc);
  if (!issued || !expires) return codes::DISPOSITION_TIME_FORMAT;
  if (!window_holds(*issued, *expires, now_ms)) return codes::DISPOSITION_EXPIRED_OR_NOT_YET_VALID;
  return std::move(*payload);
}

}  // namespace

util::Result<VerifiedDisposition> verify_disposition_envelope(util::ByteView envelope, const trust::TrustPolicy& policy,
                                                              std::int64_t now_ms) {
  if (envelope.empty() || envelope.size() > kMaxDispositionEnvelopeBytes) return codes::DISPOSITION_ENVELOPE_SIZE;
  const auto parsed =
      trust::parse_signed_envelope(envelope, kFenceDispositionEnvelopeDomain, kMaxDispositionEnvelopeBytes);
  if (!parsed) return map_envelope_error(parsed.error().code);

  // The key is looked up at now floored to whole seconds, while the payload window below is
  // checked in milliseconds.
  const auto key = trust::find_authority_key(policy, parsed->envelope.signer_key_id, trust::kRoleFenceDisposition,
                                             util::floor_unix_seconds(now_ms));
  if (!key) return codes::DISPOSITION_KEY_NOT_IN_TRUST_POLICY;
  if (!trust::verify_signed_bytes(key->public_key, trust::kFenceDispositionDomainText, parsed->payload,
                                  parsed->signature)) {
    return codes::DISPOSITION_SIGNATURE_INVALID;
  }

  auto payload = read_payload(parsed->payload, now_ms);
  if (!payload) return payload.error();
  return VerifiedDisposition{std::move(payload->disposition_id), std::move(payload->operation_id),
                             std::move(payload->device_id), std::move(payload->site_id), util::sha256_hex(envelope)};
}

}  // namespace kestrane::settlement
