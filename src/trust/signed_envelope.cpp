/*
 * Parses an envelope in a fixed order, with a separate refusal code at each stage: canonical JSON,
 * the record's fields, the schema, domain and key-id form, and then the two hex encodings.
 */
#include "trust/signed_envelope.h"

#include <algorithm>

#include "trust/codes.h"
#include "util/canonical_json.h"
#include "util/hex.h"

namespace kestrane::trust {

KESTRANE_JSON_RECORD_DEFINITION(SignedEnvelope)

util::Result<ParsedEnvelope> parse_signed_envelope(util::ByteView bytes, std::string_view expected_domain,
                                                   std::size_t bound) {
  const auto value = util::parse_canonical_json(bytes, bound);
  if (!value) return codes::ENVELOPE_NOT_CANONICAL;
  auto envelope = util::from_json_value<SignedEnvelope>(*value);
  if (!envelope) return codes::ENVELOPE_SCHEMA;
  if (envelope->schema != kSignedEnvelopeSchema || envelope->domain != expected_domain ||
      !util::is_sha256_hex(envelope->signer_key_id)) {
    return codes::ENVELOPE_DOMAIN;
  }
  auto payload = util::decode_hex_bounded(envelope->payload_hex, kMaxSignedPayloadBytes);
  // A payload that decodes to zero bytes is refused, just as bad hex is.
  if (!payload || payload->empty()) return codes::ENVELOPE_PAYLOAD_HEX;
  const auto signature = util::decode_hex_bounded(envelope->signature_hex, 64);
  // The 64-byte bound and the size check together admit exactly 64 bytes.
  if (!signature || signature->size() != 64) return codes::ENVELOPE_SIGNATURE_HEX;

  ParsedEnvelope parsed{std::move(*envelope), std::move(*payload), {}};
  std::copy(signature->begin(), signature->end(), parsed.signature.begin());
  return parsed;
}

}  // namespace kestrane::trust
