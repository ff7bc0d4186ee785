/*
 * Builds site policies and their audit chains as plain values. valid_site_policy gives a sealed
 * revision-1 policy. site_policy_history copies it into revisions that relink_history chains by
 * the digest of each canonical text. audit_records derives one record per revision, which
 * relink_audit chains on both policy digests and audit-line digests. Seals and links read the
 * fields as they stand, so after an edit a caller seals first, then relinks the history, then
 * builds the audit records, because each record copies the policy digest at that moment.
 */
#include "support/signers/site_fixtures.h"

#include <cstdlib>

#include "support/record_json.h"
#include "support/signers/trust_signer.h"

namespace kestrane::test_support {

trust::AllowFile bit_allow(std::string_view device, std::uint64_t index_min, std::uint64_t index_max) {
  return trust::AllowFile{std::string(device), index_min, index_max, util::JsonValue("bit")};
}

// Always device "D", with a value domain object holding min and max instead of bit_allow's "bit"
// text.
trust::AllowFile word_allow(std::uint64_t index_min, std::uint64_t index_max, std::uint64_t min, std::uint64_t max) {
  return trust::AllowFile{"D", index_min, index_max, word_domain(min, max)};
}

util::JsonValue word_domain(std::uint64_t min, std::uint64_t max) {
  util::JsonObject domain;
  domain.insert_or_assign("min", util::JsonValue(min));
  domain.insert_or_assign("max", util::JsonValue(max));
  return util::JsonValue(std::move(domain));
}

trust::PolicyFile valid_site_policy() {
  trust::PolicyFile policy;
  policy.schema = "quastrel-site-policy/2";
  policy.revision = 1;
  policy.updated_utc = "2024-03-01T08:00:00Z";
  policy.updated_by = "site-admin@plant.test";
  policy.reason = "first site policy";
  policy.plc_endpoints = {{"10.20.0.0/16", 502}, {"192.168.1.10/32", 5007}};
  policy.profile_family = "kestrane-mx-profile/1";
  policy.write_allowlist.schema = "plc-l1-write-allowlist/1";
  policy.write_allowlist.site_id = "plant-7";
  policy.write_allowlist.plc_device_key = "line-2.plc";
  policy.write_allowlist.allow = {word_allow(0, 1, 0, 100), bit_allow("M", 0, 63), bit_allow("Y", 0, 1)};
  policy.max_write_operations_per_hour = 60;
  // Sealed last so the digest covers every allowlist field set above; any later allowlist edit
  // needs seal_allowlist again.
  seal_allowlist(policy);
  return policy;
}

std::string allowlist_digest(const trust::AllowlistFile& allowlist) {
  util::JsonValue value = json_value_of(allowlist);
  // The stored digest field is dropped before hashing, so the result does not depend on it: a
  // sealed and an unsealed allowlist with the same entries give the same digest.
  value.as_object()->erase("allowlist_sha256");
  return payload_digest(canonical_text(value));
}

void seal_allowlist(trust::PolicyFile& policy) {
  policy.write_allowlist.allowlist_sha256 = allowlist_digest(policy.write_allowlist);
}

std::string site_policy_text(const trust::PolicyFile& policy) { return canonical_text(json_value_of(policy)); }

std::string site_policy_array_text(const trust::PolicyFile& policy) { return canonical_text(json_array_of(policy)); }

std::vector<trust::PolicyFile> site_policy_history(std::size_t count) {
  std::vector<trust::PolicyFile> history;
  for (std::size_t i = 0; i < count; ++i) {
    trust::PolicyFile policy = valid_site_policy();
    policy.reason = "revision " + std::to_string(i + 1);
    // Reason and hourly cap differ per revision, so every text and digest is distinct; count 3
    // gives caps 10, 11 and 12. Revision numbers and links are left to relink_history.
    policy.max_write_operations_per_hour = 10 + i;
    history.push_back(std::move(policy));
  }
  relink_history(history);
  return history;
}

// Works front to back: revision i+1 names the digest of the text of revision i after that revision
// was itself relinked. The first has no previous digest, so editing revision k means relinking
// from k on.
void relink_history(std::vector<trust::PolicyFile>& history) {
  std::optional<std::string> previous;
  for (std::size_t i = 0; i < history.size(); ++i) {
    history[i].revision = i + 1;
    history[i].previous_sha256 = previous;
    previous = payload_digest(site_policy_text(history[i]));
  }
}

// Each record's new_sha256 hashes the policy exactly as passed, links included, so the history
// must already be relinked.
std::vector<trust::AuditRecord> audit_records(const std::vector<trust::PolicyFile>& history) {
  std::vector<trust::AuditRecord> records;
  for (const trust::PolicyFile& policy : history) {
    trust::AuditRecord record;
    record.schema = "quastrel-site-policy-audit/1";
    record.new_sha256 = payload_digest(site_policy_text(policy));
    record.updated_utc = policy.updated_utc;
    record.updated_by = policy.updated_by;
    record.reason = policy.reason;
    record.diff_summary =
        "max_write_operations_per_hour set to " + std::to_string(policy.max_write_operations_per_hour);
    records.push_back(std::move(record));
  }
  relink_audit(records);
  return records;
}

void relink_audit(std::vector<trust::AuditRecord>& records) {
  std::optional<std::string> previous_policy;
  // The first record has no previous policy digest but a previous record digest of 64 '0'
  // characters.
  std::string previous_record(64, '0');
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].revision = i + 1;
    records[i].previous_sha256 = previous_policy;
    records[i].previous_record_sha256 = previous_record;
    previous_policy = records[i].new_sha256;
    // The record digest covers the whole audit line, its own links included, so record i+1 depends
    // on every record before it.
    previous_record = payload_digest(audit_line(records[i]));
  }
}

std::string audit_line(const trust::AuditRecord& record) { return canonical_text(json_value_of(record)); }

std::vector<std::string> audit_lines(const std::vector<trust::AuditRecord>& records) {
  std::vector<std::string> lines;
  for (const auto& record : records) lines.push_back(audit_line(record));
  return lines;
}

SiteFiles site_files(std::size_t revisions) {
  const auto history = site_policy_history(revisions);
  // A count of zero leaves nothing for back() to read.
  if (history.empty()) std::abort();  // an installed policy has at least its first revision
  return SiteFiles{site_policy_text(history.back()), chain_file(audit_lines(audit_records(history)))};
}

}  // namespace kestrane::test_support
