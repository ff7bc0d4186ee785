/*
 * Declares the two records that a trust-policy chain line's signed payload decodes into; each maps
 * JSON member names to fields through json_fields.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/json_record.h"
#include "util/json_value.h"

namespace kestrane::trust {

inline constexpr std::string_view kPolicyPayloadSchema = "sollavant-m2-trust-policy/0.2-candidate";

// One entry of a payload's operation_authority_keys, as listed; fields in declaration order.
struct AuthorityKeyFile {
  std::string key_id;
  std::string ed25519_public_hex;
  std::vector<std::string> roles;
  std::uint64_t not_before_unix = 0;
  std::uint64_t not_after_unix = 0;

  // The tuple pairs each JSON member name with the field it fills, in the order the fields are
  // declared.
  static constexpr auto json_fields() {
    using R = AuthorityKeyFile;
    return std::tuple{util::json_field("key_id", &R::key_id),
                      util::json_field("ed25519_public_hex", &R::ed25519_public_hex),
                      util::json_field("roles", &R::roles), util::json_field("not_before_unix", &R::not_before_unix),
                      util::json_field("not_after_unix", &R::not_after_unix)};
  }
  // Defaulted equality compares every field, the roles list included.
  friend bool operator==(const AuthorityKeyFile&, const AuthorityKeyFile&) = default;
};
KESTRANE_JSON_RECORD(AuthorityKeyFile);

// The signed payload of one trust-policy chain line; fields in declaration order.
struct PolicyPayload {
  std::string schema;
  std::string authority_id;
  // claimed_seq in the chain loader reads this member straight from the canonical JSON, before any
  // record is decoded.
  std::uint64_t seq = 0;
  std::string previous_sha256;
  std::string server_name;
  std::vector<std::string> server_ca_sha256;
  // Kept as raw JSON values, so entries of any JSON shape are held without being decoded here.
  std::vector<util::JsonValue> server_spki;
  std::vector<std::string> client_ca_sha256;
  std::uint64_t issued_unix = 0;
  std::uint64_t not_after_unix = 0;
  std::string bootstrap_server_name;
  // Nested records, each decoded through AuthorityKeyFile's own field list.
  std::vector<AuthorityKeyFile> operation_authority_keys;

  static constexpr auto json_fields() {
    using R = PolicyPayload;
    return std::tuple{util::json_field("schema", &R::schema),
                      util::json_field("authority_id", &R::authority_id),
                      util::json_field("seq", &R::seq),
                      util::json_field("previous_sha256", &R::previous_sha256),
                      util::json_field("server_name", &R::server_name),
                      util::json_field("server_ca_sha256", &R::server_ca_sha256),
                      util::json_field("server_spki", &R::server_spki),
                      util::json_field("client_ca_sha256", &R::client_ca_sha256),
                      util::json_field("issued_unix", &R::issued_unix),
                      util::json_field("not_after_unix", &R::not_after_unix),
                      util::json_field("bootstrap_server_name", &R::bootstrap_server_name),
                      util::json_field("operation_authority_keys", &R::operation_authority_keys)};
  }
  // Defaulted equality compares all twelve fields, nested key entries and raw JSON values
  // included.
  friend bool operator==(const PolicyPayload&, const PolicyPayload&) = default;
};
KESTRANE_JSON_RECORD(PolicyPayload);

}  // namespace kestrane::trust
