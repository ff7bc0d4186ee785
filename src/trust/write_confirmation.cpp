/*
 * Checks a signed write confirmation against the trust policy, the session's values and the time,
 * and turns it into the bounds of one permitted write. verify_write_confirmation runs a fixed
 * chain of helpers. It decodes the reference's hex, parses the record as canonical JSON and finds
 * and checks the signing key. Then it checks the schema and id, the validity window, the session
 * binding, the operator reference and the device's hard limit. Each helper returns a code from
 * trust/codes.h, the first failure ends the call, and nothing is kept between calls.
 */
#include "trust/write_confirmation.h"

#include <limits>
#include <optional>
#include <utility>

#include "trust/codes.h"
#include "trust/signing_rule.h"
#include "trust/write_limits.h"
#include "util/canonical_json.h"
#include "util/hex.h"
#include "util/text_forms.h"
#include "util/unix_time.h"

namespace kestrane::trust {

KESTRANE_JSON_RECORD_DEFINITION(EndpointField)
KESTRANE_JSON_RECORD_DEFINITION(WriteConfirmationRecord)
namespace {

// Bounds both the decoded hex and the JSON parse, so an oversized record fails at decoding before
// parsing starts.
constexpr std::size_t kMaxRecordBytes = 4096;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::int64_t kMaxWindowSeconds = 60;
// Tolerance applied on both ends of the window, in milliseconds because the caller's time is in
// milliseconds.
constexpr std::int64_t kClockSkewMs = 5000;

// The reference's bytes, decoded once its texts have their forms.
struct SignedRecord {
  util::Bytes record;
  util::Bytes signature;
};

// The cheap text-form checks come first, so a malformed id fails with the format code before any
// hex is decoded.
util::Result<SignedRecord> decode_reference(const WriteConfirmationRef& ref) {
  if (!util::is_uuid_v4_text(ref.confirmation_id) || !util::is_sha256_hex(ref.key_id)) {
    return codes::CONFIRMATION_REFERENCE_FORMAT;
  }
  auto record = util::decode_hex_bounded(ref.record_hex, kMaxRecordBytes);
  if (!record || record->empty()) return codes::CONFIRMATION_RECORD_HEX;
  auto signature = util::decode_hex_bounded(ref.signature_hex, kSignatureBytes);
  // The bounded decode rejects longer input, and the size test rejects shorter input, so only
  // exactly 64 bytes pass.
  if (!signature || signature->size() != kSignatureBytes) return codes::CONFIRMATION_SIGNATURE_HEX;
  return SignedRecord{std::move(*record), std::move(*signature)};
}

util::Result<WriteConfirmationRecord> read_record(util::ByteView bytes) {
  const auto value = util::parse_canonical_json(bytes, kMaxRecordBytes);
  if (!value) return codes::CONFIRMATION_NOT_CANONICAL;
  auto record = util::from_json_value<WriteConfirmationRecord>(*value);
  if (!record) return codes::CONFIRMATION_SCHEMA;
  return std::move(*record);
}

util::Result<AuthorityKey> verified_signer(const WriteConfirmationRef& ref, const SignedRecord& signed_record,
                                           const TrustPolicy& policy, std::int64_t now_ms) {
  // The key must carry the write-confirmation role and be valid at the current whole second, e.g.
  // now_ms 1999 is looked up as second 1.
  auto key = find_authority_key(policy, ref.key_id, kRoleWriteConfirmation, util::floor_unix_seconds(now_ms));
  if (!key) return codes::CONFIRMATION_KEY_NOT_IN_TRUST_POLICY;
  // The domain text is passed with the record bytes, so a signature made by the same key for
  // another role does not verify here.
  if (!verify_signed_bytes(key->public_key, kWriteConfirmationDomainText, signed_record.record,
                           signed_record.signature)) {
    return codes::CONFIRMATION_SIGNATURE_INVALID;
  }
  return std::move(*key);
}

// Both bounds are in whole Unix seconds, as parsed from the record.
struct Window {
  std::int64_t issued_unix = 0;
  std::int64_t expires_unix = 0;
};

// Timestamps stop at the year 9999, so the millisecond products stay in range.
util::Result<Window> validity_window(const WriteConfirmationRecord& record, std::int64_t now_ms) {
  const auto issued = util::parse_utc_timestamp(record.issued_utc);
  if (!issued) return codes::CONFIRMATION_TIME_FORMAT;
  const auto expires = util::parse_utc_timestamp(record.expires_utc);
  if (!expires) return codes::CONFIRMATION_TIME_FORMAT;
  // For example, issued second 1000 and expires second 1060 give length 60, which is accepted, and
  // now_ms is then accepted from 995000 through 1065000.
  const std::int64_t length = *expires - *issued;
  if (length < 1 || length > kMaxWindowSeconds || now_ms < *issued * 1000 - kClockSkewMs ||
      now_ms > *expires * 1000 + kClockSkewMs) {
    return codes::CONFIRMATION_EXPIRED_OR_NOT_YET_VALID;
  }
  return Window{*issued, *expires};
}

util::Result<void> check_session(const WriteConfirmationRecord& record, const ConfirmationBinding& binding,
                                 const TrustPolicy& policy) {
  if (record.tenant_id != binding.tenant_id || record.site_id != binding.site_id ||
      record.device_id != binding.device_id) {
    return codes::CONFIRMATION_IDENTITY_MISMATCH;
  }
  // Identity, operation, endpoint and policy sequence are checked in that order, so the reported
  // code names the first field that differs.
  if (record.operation_id != binding.operation_id) return codes::CONFIRMATION_OPERATION_MISMATCH;
  // The address text is compared as written: 010.0.0.1 is not 10.0.0.1.
  if (record.plc_endpoint.ipv4 != binding.endpoint_ipv4 || record.plc_endpoint.port != binding.endpoint_port) {
    return codes::CONFIRMATION_ENDPOINT_MISMATCH;
  }
  // A confirmation is tied to one policy sequence, so any policy change invalidates it even when
  // its key stays trusted.
  if (record.trust_policy_seq != policy.seq) return codes::CONFIRMATION_TRUST_SEQ_MISMATCH;
  return {};
}

util::Result<const WriteHardLimit*> target_limit(const WriteConfirmationRecord& record) {
  const WriteHardLimit* limit = write_hard_limit(record.device);
  // The kind must be the label of the frame that writes this device, e.g. device "M" needs kind
  // "write_bit".
  if (limit == nullptr || record.kind != limit->template_label) return codes::CONFIRMATION_KIND_DEVICE;
  // For example, M accepts index 0..63 and value 0 or 1, so value 2 fails here.
  if (record.index > limit->index_max || record.value > limit->value_max()) {
    return codes::CONFIRMATION_TARGET_OUTSIDE_HARD_LIMIT;
  }
  return limit;
}

std::int64_t capped_to_signed(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // For example, 2^63 is capped to 2^63 - 1.
  return static_cast<std::int64_t>(value < kMax ? value : kMax);
}

}  // namespace

util::Result<ConfirmedWrite> verify_write_confirmation(const WriteConfirmationRef& ref, const TrustPolicy& policy,
                                                       const ConfirmationBinding& binding, std::int64_t now_ms) {
  // The record is parsed before the key lookup, so a malformed record reports its format code even
  // when the key is unknown.
  const auto signed_record = decode_reference(ref);
  if (!signed_record) return signed_record.error();
  const auto record = read_record(signed_record->record);
  if (!record) return record.error();
  const auto key = verified_signer(ref, *signed_record, policy, now_ms);
  if (!key) return key.error();

  // The signed record must name the same id as the unsigned reference, which ties the reference to
  // the signed record.
  if (record->schema != kWriteConfirmationSchema || record->confirmation_id != ref.confirmation_id) {
    return codes::CONFIRMATION_SCHEMA;
  }
  const auto window = validity_window(*record, now_ms);
  if (!window) return window.error();
  if (auto session = check_session(*record, binding, policy); !session) return session.error();
  // Looked at only once everything the session depends on holds.
  if (!util::is_identifier(record->operator_ref)) return codes::CONFIRMATION_SCHEMA;
  const auto limit = target_limit(*record);
  if (!limit) return limit.error();

  // The narrowing casts lose nothing: target_limit has already held index to at most 63 and value
  // to at most 65535.
  return ConfirmedWrite{static_cast<std::uint32_t>(record->index),
                        static_cast<std::uint16_t>(record->value),
                        (*limit)->device,
                        window->issued_unix,
                        window->expires_unix,
                        capped_to_signed(key->not_after_unix)};
}

}  // namespace kestrane::trust
