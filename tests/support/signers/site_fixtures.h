#pragma once

// Test-only producer of site policies and their audit chains. Every stage is a plain
// value a test can change before the next stage, so each malformation is one edit of
// a valid document: edit a policy then seal or relink it again, or leave it unsealed
// to break the link on purpose. Linked by tests and test tools alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trust/site_audit_chain.h"
#include "trust/site_policy_file.h"
#include "util/json_value.h"

namespace kestrane::test_support {

// Allow entries in the file's form: a bit entry for "M" or "Y", a range entry for "D".
trust::AllowFile bit_allow(std::string_view device, std::uint64_t index_min, std::uint64_t index_max);
trust::AllowFile word_allow(std::uint64_t index_min, std::uint64_t index_max, std::uint64_t min, std::uint64_t max);
util::JsonValue word_domain(std::uint64_t min, std::uint64_t max);

// A valid revision-1 policy: rules 10.20.0.0/16 port 502 and 192.168.1.10/32 port
// 5007, one allow entry per device ("D" 0-1 values 0-100, "M" 0-63, "Y" 0-1), sealed.
trust::PolicyFile valid_site_policy();

// The allowlist's self-digest as it stands, and storing it after an edit.
std::string allowlist_digest(const trust::AllowlistFile& allowlist);
void seal_allowlist(trust::PolicyFile& policy);

// Canonical policy text, object form, and the array form of its ten fields
// (nested records keep the object form).
std::string site_policy_text(const trust::PolicyFile& policy);
std::string site_policy_array_text(const trust::PolicyFile& policy);

// `count` revisions of one policy, each naming the previous file's digest.
std::vector<trust::PolicyFile> site_policy_history(std::size_t count);
// Makes the revisions a history again after an edit: revision numbers and previous digests.
void relink_history(std::vector<trust::PolicyFile>& history);

// One audit record per revision, chained; the last describes history.back().
std::vector<trust::AuditRecord> audit_records(const std::vector<trust::PolicyFile>& history);
// Makes the records a chain again after an edit: revisions, policy digest links and
// record digest links, each from the record before as it now stands.
void relink_audit(std::vector<trust::AuditRecord>& records);

std::string audit_line(const trust::AuditRecord& record);
std::vector<std::string> audit_lines(const std::vector<trust::AuditRecord>& records);

// The installed pair of a `revisions`-long history: the last policy's text and the
// whole audit file (every line followed by one line feed).
struct SiteFiles {
  std::string policy;
  std::string audit;
};
SiteFiles site_files(std::size_t revisions);

}  // namespace kestrane::test_support
