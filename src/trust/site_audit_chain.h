#pragma once

// The audit chain of the site policy: one line per revision, each naming the
// digest of the line before it and of the policy revision before it, so that the
// installed policy can only be the last link of an unbroken history.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "trust/site_policy.h"
#include "util/bytes.h"
#include "util/json_record.h"
#include "util/result.h"

namespace kestrane::trust {

inline constexpr std::size_t kMaxAuditLineBytes = 16384;
inline constexpr std::string_view kSiteAuditSchema = "quastrel-site-policy-audit/1";

// One audit line as read; fields in declaration order.
struct AuditRecord {
  std::string schema;
  std::uint64_t revision = 0;
  std::optional<std::string> previous_sha256;
  std::string new_sha256;
  std::string updated_utc;
  std::string updated_by;
  std::string reason;
  std::string diff_summary;
  std::string previous_record_sha256;

  static constexpr auto json_fields() {
    using R = AuditRecord;
    return std::tuple{util::json_field("schema", &R::schema),
                      util::json_field("revision", &R::revision),
                      util::json_field("previous_sha256", &R::previous_sha256),
                      util::json_field("new_sha256", &R::new_sha256),
                      util::json_field("updated_utc", &R::updated_utc),
                      util::json_field("updated_by", &R::updated_by),
                      util::json_field("reason", &R::reason),
                      util::json_field("diff_summary", &R::diff_summary),
                      util::json_field("previous_record_sha256", &R::previous_record_sha256)};
  }
  friend bool operator==(const AuditRecord&, const AuditRecord&) = default;
};
KESTRANE_JSON_RECORD(AuditRecord);

// Checks the whole audit file against the policy that validate_site_policy built
// from `policy_bytes`: every line in order, then that the last line describes it.
util::Result<void> verify_site_audit_chain(util::ByteView audit, util::ByteView policy_bytes, const SitePolicy& policy);

}  // namespace kestrane::trust
