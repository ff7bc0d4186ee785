#pragma once

// The session binding: the session manifest with which the supervising process
// fixes what one owner session may do. The session keeps it, the journal stores
// a copy, and a recovering session must find the two equal. Read and written by
// the record framework: a manifest is accepted only in the strict typed form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "trust/write_confirmation_ref.h"
#include "util/bytes.h"
#include "util/json_record.h"

namespace kestrane::profile {

inline constexpr std::string_view kManifestSchema = "kestrane-owner-manifest/2";

// Read only, or one write under a signed write confirmation.
enum class OperationClass : std::uint8_t { read_refresh, single_write };

constexpr std::array<std::string_view, 2> json_enum_names(OperationClass /*value*/) {
  return {"read_refresh", "single_write"};
}

struct Endpoint {
  std::string ipv4;
  std::uint16_t port = 0;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("ipv4", &Endpoint::ipv4), util::json_field("port", &Endpoint::port)};
  }
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};
KESTRANE_JSON_RECORD(Endpoint);

struct ProfileRef {
  std::string family;
  std::uint64_t version = 0;
  std::string sha256;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("family", &ProfileRef::family),
                      util::json_field("version", &ProfileRef::version),
                      util::json_field("sha256", &ProfileRef::sha256)};
  }
  friend bool operator==(const ProfileRef&, const ProfileRef&) = default;
};
KESTRANE_JSON_RECORD(ProfileRef);

struct SitePolicyRef {
  std::uint64_t revision = 0;
  std::string sha256;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("revision", &SitePolicyRef::revision),
                      util::json_field("sha256", &SitePolicyRef::sha256)};
  }
  friend bool operator==(const SitePolicyRef&, const SitePolicyRef&) = default;
};
KESTRANE_JSON_RECORD(SitePolicyRef);

struct TrustPolicyRef {
  std::uint64_t seq = 0;
  std::string sha256;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("seq", &TrustPolicyRef::seq),
                      util::json_field("sha256", &TrustPolicyRef::sha256)};
  }
  friend bool operator==(const TrustPolicyRef&, const TrustPolicyRef&) = default;
};
KESTRANE_JSON_RECORD(TrustPolicyRef);

// Declaration order is the key order of the written form and the element order
// of the array form. The reader checks no value: validate_owner_manifest does.
struct SessionBinding {
  std::string schema;
  std::string operation_id;
  std::string lease_id;
  std::uint64_t epoch = 0;
  OperationClass operation_class = OperationClass::read_refresh;
  std::string tenant_id;
  std::string site_id;
  std::string device_id;
  Endpoint endpoint;
  ProfileRef profile;
  SitePolicyRef site_policy;
  TrustPolicyRef trust_policy;
  // Written as null when absent; a key left out of the object form reads as absent.
  std::optional<trust::WriteConfirmationRef> write_confirmation;
  std::uint64_t budget_ms = 0;
  std::uint64_t close_reserve_ms = 0;
  std::uint64_t exchange_min_ms = 0;
  std::string context_hex;
  std::string context_sha256;

  static constexpr auto json_fields() {
    using R = SessionBinding;
    return std::tuple{util::json_field("schema", &R::schema),
                      util::json_field("operation_id", &R::operation_id),
                      util::json_field("lease_id", &R::lease_id),
                      util::json_field("epoch", &R::epoch),
                      util::json_field("operation_class", &R::operation_class),
                      util::json_field("tenant_id", &R::tenant_id),
                      util::json_field("site_id", &R::site_id),
                      util::json_field("device_id", &R::device_id),
                      util::json_field("endpoint", &R::endpoint),
                      util::json_field("profile", &R::profile),
                      util::json_field("site_policy", &R::site_policy),
                      util::json_field("trust_policy", &R::trust_policy),
                      util::json_field("write_confirmation", &R::write_confirmation),
                      util::json_field("budget_ms", &R::budget_ms),
                      util::json_field("close_reserve_ms", &R::close_reserve_ms),
                      util::json_field("exchange_min_ms", &R::exchange_min_ms),
                      util::json_field("context_hex", &R::context_hex),
                      util::json_field("context_sha256", &R::context_sha256)};
  }
  // All eighteen fields; texts byte for byte.
  friend bool operator==(const SessionBinding&, const SessionBinding&) = default;

  // The endpoint's four octets; none unless `endpoint.ipv4` is a dotted quad,
  // which a validated binding's always is.
  std::optional<std::array<std::uint8_t, 4>> endpoint_ipv4() const;
};
KESTRANE_JSON_RECORD(SessionBinding);

// The binding of manifest bytes that are exactly its compact form; none for
// anything else (a trailing line feed included).
std::optional<SessionBinding> parse_strict_session_binding(util::ByteView bytes);

// The compact form, the bytes a manifest file holds.
util::Bytes serialize_session_binding_bytes(const SessionBinding& binding);

// Lower-case hex SHA-256 of the compact form: for a binding read from a manifest,
// the manifest's pinned digest.
std::string binding_sha256(const SessionBinding& binding);

}  // namespace kestrane::profile
