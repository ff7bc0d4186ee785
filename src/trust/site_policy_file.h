/*
 * Records that from_json_value fills from a site policy file. PolicyFile holds its endpoint rules
 * as EndpointRule values and its write allowlist as an AllowlistFile, whose allow array holds
 * AllowFile entries. Numbers are held as 64-bit values and value_domain as a raw JSON value, so
 * the range and shape checks happen afterwards in site_policy.cpp, site_endpoints.cpp and
 * site_allowlist.cpp. Those files narrow a value only after its check passes.
 */
#pragma once

// The site policy file as read, before any content check; fields in declaration
// order, which is also the element order of each record's array form.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "util/json_record.h"
#include "util/json_value.h"

namespace kestrane::trust {

struct EndpointRule {
  std::string cidr;
  // Any 64-bit value reads here, but parse_endpoint_rule accepts only 1 to 65535 before narrowing
  // to 16 bits.
  std::uint64_t port = 0;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("cidr", &EndpointRule::cidr), util::json_field("port", &EndpointRule::port)};
  }
  friend bool operator==(const EndpointRule&, const EndpointRule&) = default;
};
KESTRANE_JSON_RECORD(EndpointRule);

struct AllowFile {
  std::string device;
  // These are inclusive bounds, checked against the device's hard limit in read_allow_entry before
  // they are narrowed to 32 bits.
  std::uint64_t index_min = 0;
  std::uint64_t index_max = 0;
  // "bit" for a bit device, {"max":..,"min":..} for the word device; checked per device.
  util::JsonValue value_domain;

  static constexpr auto json_fields() {
    using R = AllowFile;
    return std::tuple{util::json_field("device", &R::device), util::json_field("index_min", &R::index_min),
                      util::json_field("index_max", &R::index_max), util::json_field("value_domain", &R::value_domain)};
  }
  friend bool operator==(const AllowFile&, const AllowFile&) = default;
};
KESTRANE_JSON_RECORD(AllowFile);

struct AllowlistFile {
  std::string schema;
  std::string site_id;
  std::string plc_device_key;
  // At most kMaxAllowEntries (64) entries pass check_allowlist_fields.
  std::vector<AllowFile> allow;
  // Must equal the SHA-256 hex of the canonical allowlist object with this member removed.
  std::string allowlist_sha256;

  static constexpr auto json_fields() {
    using R = AllowlistFile;
    return std::tuple{util::json_field("schema", &R::schema), util::json_field("site_id", &R::site_id),
                      util::json_field("plc_device_key", &R::plc_device_key), util::json_field("allow", &R::allow),
                      util::json_field("allowlist_sha256", &R::allowlist_sha256)};
  }
  friend bool operator==(const AllowlistFile&, const AllowlistFile&) = default;
};
KESTRANE_JSON_RECORD(AllowlistFile);

struct PolicyFile {
  std::string schema;
  std::uint64_t revision = 0;
  // Absent only on revision 1; on any later revision it must be a SHA-256 hex digest.
  std::optional<std::string> previous_sha256;
  std::string updated_utc;
  std::string updated_by;
  std::string reason;
  std::vector<EndpointRule> plc_endpoints;
  std::string profile_family;
  AllowlistFile write_allowlist;
  // Accepted only from 1 to 600.
  std::uint64_t max_write_operations_per_hour = 0;

  static constexpr auto json_fields() {
    using R = PolicyFile;
    return std::tuple{util::json_field("schema", &R::schema),
                      util::json_field("revision", &R::revision),
                      util::json_field("previous_sha256", &R::previous_sha256),
                      util::json_field("updated_utc", &R::updated_utc),
                      util::json_field("updated_by", &R::updated_by),
                      util::json_field("reason", &R::reason),
                      util::json_field("plc_endpoints", &R::plc_endpoints),
                      util::json_field("profile_family", &R::profile_family),
                      util::json_field("write_allowlist", &R::write_allowlist),
                      util::json_field("max_write_operations_per_hour", &R::max_write_operations_per_hour)};
  }
  friend bool operator==(const PolicyFile&, const PolicyFile&) = default;
};
KESTRANE_JSON_RECORD(PolicyFile);

}  // namespace kestrane::trust
