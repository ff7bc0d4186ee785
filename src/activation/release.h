#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "util/bytes.h"
#include "util/json_record.h"
#include "util/result.h"

// The release manifest "release.json": what an administrator approved, pinned
// by the digest typed on the command line.
namespace kestrane::activation {

inline constexpr std::string_view kReleaseSchema = "native-build08-root-approved-release/2";
inline constexpr std::string_view kReleaseStatus = "ROOT_REVIEWED_PRODUCTION";

// Fourteen texts; the declaration order is that of the array form.
struct Release {
  std::string schema;
  std::string status;
  std::string release_id;
  std::string authority_id;
  std::string server_name;
  std::string public_root_sha256;
  std::string custody_receipt_sha256;
  std::string product_sha256;
  std::string verifier_sha256;
  std::string site_policy_sha256;
  std::string site_audit_sha256;
  std::string trust_chain_sha256;
  std::string profile_sha256;
  std::string activation_helper_sha256;

  static constexpr auto json_fields() {
    using R = Release;
    return std::tuple{util::json_field("schema", &R::schema),
                      util::json_field("status", &R::status),
                      util::json_field("release_id", &R::release_id),
                      util::json_field("authority_id", &R::authority_id),
                      util::json_field("server_name", &R::server_name),
                      util::json_field("public_root_sha256", &R::public_root_sha256),
                      util::json_field("custody_receipt_sha256", &R::custody_receipt_sha256),
                      util::json_field("product_sha256", &R::product_sha256),
                      util::json_field("verifier_sha256", &R::verifier_sha256),
                      util::json_field("site_policy_sha256", &R::site_policy_sha256),
                      util::json_field("site_audit_sha256", &R::site_audit_sha256),
                      util::json_field("trust_chain_sha256", &R::trust_chain_sha256),
                      util::json_field("profile_sha256", &R::profile_sha256),
                      util::json_field("activation_helper_sha256", &R::activation_helper_sha256)};
  }
  friend bool operator==(const Release&, const Release&) = default;
};
KESTRANE_JSON_RECORD(Release);

// One JSON value and nothing after it but whitespace: an object with exactly
// the fourteen keys, once each, or an array of the fourteen texts in field
// order; every value a string. No value is tested here (bind_root_approved_release
// and the package verification do). "ROOT_RELEASE_SCHEMA" otherwise.
util::Result<Release> parse_release(util::ByteView bytes);

}  // namespace kestrane::activation
