/*
 * Declares the nine-text signed payload of a fence disposition, together with the schema and
 * action texts the verifier requires. Each member is bound to its JSON name so the record macros
 * can read and write it.
 */
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "util/json_record.h"

namespace kestrane::settlement {

inline constexpr std::string_view kDispositionPayloadSchema = "plc-l1-fence-disposition/1";
inline constexpr std::string_view kClearFenceAction = "clear_fence";

// The signed payload of a fence disposition: nine texts, all required, fields in
// declaration order (the element order of the array form).
struct Payload {
  std::string schema;
  std::string disposition_id;
  std::string operation_id;
  std::string device_id;
  std::string site_id;
  std::string action;
  std::string operator_ref;
  std::string issued_utc;
  std::string expires_utc;

  // Reordering these entries changes which array element fills which member.
  static constexpr auto json_fields() {
    using R = Payload;
    return std::tuple{util::json_field("schema", &R::schema),
                      util::json_field("disposition_id", &R::disposition_id),
                      util::json_field("operation_id", &R::operation_id),
                      util::json_field("device_id", &R::device_id),
                      util::json_field("site_id", &R::site_id),
                      util::json_field("action", &R::action),
                      util::json_field("operator_ref", &R::operator_ref),
                      util::json_field("issued_utc", &R::issued_utc),
                      util::json_field("expires_utc", &R::expires_utc)};
  }
  // Two payloads are equal only when all nine texts match.
  friend bool operator==(const Payload&, const Payload&) = default;
};
KESTRANE_JSON_RECORD(Payload);

}  // namespace kestrane::settlement
