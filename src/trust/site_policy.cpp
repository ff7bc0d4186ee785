/*
 * Validates the bytes of a site policy file into a SitePolicy. validate_site_policy parses
 * canonical JSON under a 64 KiB bound and reads the PolicyFile record. It then runs the policy
 * field checks, the endpoint rules and the allowlist steps of site_allowlist.h, and returns the
 * first failing code. Only when all of them pass does it move the checked values into the policy,
 * together with the digest of the raw bytes that the audit chain later compares.
 */
#include "trust/site_policy.h"

#include "trust/codes.h"
#include "trust/site_allowlist.h"
#include "trust/site_policy_file.h"
#include "util/canonical_json.h"
#include "util/hex.h"
#include "util/text_forms.h"

namespace kestrane::trust {
namespace {

constexpr std::size_t kMaxUpdatedByBytes = 128;
constexpr std::uint64_t kMaxWriteOperationsPerHour = 600;
constexpr std::size_t kMaxEndpointRules = 16;

// The first revision names no predecessor; every later one names the previous file's digest.
bool previous_digest_holds(const PolicyFile& file) {
  // Example: revision 1 without a digest and revision 2 with a hex digest both pass. Revision 1
  // with a digest, or revision 2 without one, fails.
  if (!file.previous_sha256) return file.revision == 1;
  return file.revision >= 2 && util::is_sha256_hex(*file.previous_sha256);
}

bool update_fields_hold(const PolicyFile& file) {
  return util::parse_utc_timestamp(file.updated_utc).has_value() && !file.updated_by.empty() &&
         file.updated_by.size() <= kMaxUpdatedByBytes &&
         util::count_unicode_scalars(file.reason) <= kMaxReasonCharacters && file.max_write_operations_per_hour >= 1 &&
         file.max_write_operations_per_hour <= kMaxWriteOperationsPerHour;
}

util::Result<void> check_policy_fields(const PolicyFile& file) {
  // These schema faults are checked first, so a file that fails both them and the predecessor rule
  // reports SITE_POLICY_SCHEMA.
  if (file.schema != kSitePolicySchema || file.revision == 0 || file.profile_family != kSiteProfileFamily) {
    return codes::SITE_POLICY_SCHEMA;
  }
  if (!previous_digest_holds(file)) return codes::SITE_POLICY_PREVIOUS_SHA;
  if (!update_fields_hold(file)) return codes::SITE_POLICY_SCHEMA;
  return {};
}

util::Result<std::vector<EndpointNet>> read_endpoint_rules(const std::vector<EndpointRule>& rules) {
  // The count is checked before any rule is parsed, so seventeen rules fail even if every one is
  // well formed.
  if (rules.size() > kMaxEndpointRules) return codes::SITE_POLICY_ENDPOINT_COUNT;
  std::vector<EndpointNet> endpoints;
  endpoints.reserve(rules.size());
  for (const EndpointRule& rule : rules) {
    auto endpoint = parse_endpoint_rule(rule.cidr, rule.port);
    if (!endpoint) return endpoint.error();
    endpoints.push_back(*endpoint);
  }
  return endpoints;
}

}  // namespace

util::Result<SitePolicy> validate_site_policy(util::ByteView bytes) {
  const auto document = util::parse_canonical_json(bytes, kMaxSitePolicyBytes);
  if (!document) return codes::SITE_POLICY_NOT_CANONICAL;
  auto file = util::from_json_value<PolicyFile>(*document);
  if (!file) return codes::SITE_POLICY_SCHEMA;
  if (auto checked = check_policy_fields(*file); !checked) return checked.error();
  auto endpoints = read_endpoint_rules(file->plc_endpoints);
  if (!endpoints) return endpoints.error();
  AllowlistFile& allowlist = file->write_allowlist;
  if (auto checked = check_allowlist_fields(allowlist); !checked) return checked.error();
  // The seal is recomputed from the parsed document rather than from the record, so it covers the
  // allowlist object exactly as parsed.
  if (auto sealed = check_allowlist_digest(*document, allowlist.allowlist_sha256); !sealed) return sealed.error();
  auto allow = read_allow_entries(allowlist.allow);
  if (!allow) return allow.error();

  SitePolicy policy;
  // This is the digest of the exact input bytes. verify_site_audit_chain compares the last audit
  // line's new_sha256 against the same value.
  policy.policy_sha256 = util::sha256_hex(bytes);
  policy.endpoints = std::move(*endpoints);
  // allowlist refers into *file, and these moves leave its fields emptied; the record is not read
  // again.
  policy.site_id = std::move(allowlist.site_id);
  policy.plc_device_key = std::move(allowlist.plc_device_key);
  policy.allow = std::move(*allow);
  policy.allowlist_sha256 = std::move(allowlist.allowlist_sha256);
  policy.previous_sha256 = std::move(file->previous_sha256);
  policy.revision = file->revision;
  policy.max_write_operations_per_hour = file->max_write_operations_per_hour;
  return policy;
}

}  // namespace kestrane::trust
