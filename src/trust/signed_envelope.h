#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "util/bytes.h"
#include "util/json_record.h"
#include "util/result.h"

namespace kestrane::trust {

inline constexpr std::string_view kSignedEnvelopeSchema = "sollavant-m2-signed/0.2-candidate";
inline constexpr std::size_t kMaxSignedPayloadBytes = 16384;

// The carrier of trust-policy lines and fence dispositions, as read; fields in
// declaration order.
struct SignedEnvelope {
  std::string schema;
  std::string domain;
  std::string payload_hex;
  std::string signature_hex;
  std::string signer_key_id;

  static constexpr auto json_fields() {
    using R = SignedEnvelope;
    return std::tuple{util::json_field("schema", &R::schema), util::json_field("domain", &R::domain),
                      util::json_field("payload_hex", &R::payload_hex),
                      util::json_field("signature_hex", &R::signature_hex),
                      util::json_field("signer_key_id", &R::signer_key_id)};
  }
  friend bool operator==(const SignedEnvelope&, const SignedEnvelope&) = default;
};
KESTRANE_JSON_RECORD(SignedEnvelope);

using Ed25519Signature = std::array<std::uint8_t, 64>;

struct ParsedEnvelope {
  SignedEnvelope envelope;
  util::Bytes payload;
  Ed25519Signature signature{};
};

// Shape and encodings only: no signature is checked and no key is trusted here.
util::Result<ParsedEnvelope> parse_signed_envelope(util::ByteView bytes, std::string_view expected_domain,
                                                   std::size_t bound);

}  // namespace kestrane::trust
