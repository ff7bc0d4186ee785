#pragma once

// Signed write confirmations: an operator-side authority vouches for exactly one
// write to one target of one operation on one endpoint, for at most a minute.
// Pure: the caller supplies the reference, the trust policy in force, the
// session's own values and the time.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "trust/site_policy.h"
#include "trust/trust_chain.h"
#include "trust/write_confirmation_ref.h"
#include "util/json_record.h"
#include "util/result.h"

namespace kestrane::trust {

inline constexpr std::string_view kWriteConfirmationSchema = "plc-write-confirmation/1";

// The record's `plc_endpoint`. The port is read at any width, so an out-of-range
// port is read and then never matches.
struct EndpointField {
  std::string ipv4;
  std::uint64_t port = 0;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("ipv4", &EndpointField::ipv4), util::json_field("port", &EndpointField::port)};
  }
  friend bool operator==(const EndpointField&, const EndpointField&) = default;
};
KESTRANE_JSON_RECORD(EndpointField);

// The signed confirmation record, as read; fields in declaration order.
struct WriteConfirmationRecord {
  std::string schema;
  std::string confirmation_id;
  std::string tenant_id;
  std::string site_id;
  std::string device_id;
  EndpointField plc_endpoint;
  std::string kind;
  std::string device;
  std::uint64_t index = 0;
  std::uint64_t value = 0;
  std::string operation_id;
  std::string operator_ref;
  std::string issued_utc;
  std::string expires_utc;
  std::uint64_t trust_policy_seq = 0;

  static constexpr auto json_fields() {
    using R = WriteConfirmationRecord;
    return std::tuple{util::json_field("schema", &R::schema),
                      util::json_field("confirmation_id", &R::confirmation_id),
                      util::json_field("tenant_id", &R::tenant_id),
                      util::json_field("site_id", &R::site_id),
                      util::json_field("device_id", &R::device_id),
                      util::json_field("plc_endpoint", &R::plc_endpoint),
                      util::json_field("kind", &R::kind),
                      util::json_field("device", &R::device),
                      util::json_field("index", &R::index),
                      util::json_field("value", &R::value),
                      util::json_field("operation_id", &R::operation_id),
                      util::json_field("operator_ref", &R::operator_ref),
                      util::json_field("issued_utc", &R::issued_utc),
                      util::json_field("expires_utc", &R::expires_utc),
                      util::json_field("trust_policy_seq", &R::trust_policy_seq)};
  }
  friend bool operator==(const WriteConfirmationRecord&, const WriteConfirmationRecord&) = default;
};
KESTRANE_JSON_RECORD(WriteConfirmationRecord);

// The session's values that a confirmation must name, borrowed for the call.
struct ConfirmationBinding {
  std::string_view tenant_id;
  std::string_view site_id;
  std::string_view device_id;
  std::string_view operation_id;
  std::string_view endpoint_ipv4;
  std::uint16_t endpoint_port = 0;
};

// What a verified confirmation allows. The frame kind of the write follows from
// the device alone; the frame profile names it.
struct ConfirmedWrite {
  std::uint32_t index = 0;
  std::uint16_t value = 0;
  WriteDevice device = WriteDevice::Y;
  std::int64_t issued_unix = 0;
  std::int64_t expires_unix = 0;
  // The confirming key's end of validity, capped to the signed range.
  std::int64_t key_not_after = 0;

  friend bool operator==(const ConfirmedWrite&, const ConfirmedWrite&) = default;
};

// The first failing check decides; codes in trust/codes.h. The signature is
// verified before anything the record says is believed.
util::Result<ConfirmedWrite> verify_write_confirmation(const WriteConfirmationRef& ref, const TrustPolicy& policy,
                                                       const ConfirmationBinding& binding, std::int64_t now_ms);

}  // namespace kestrane::trust
