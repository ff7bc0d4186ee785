/*
 * Checks the site policy audit file line by line and ties its last line to the installed policy.
 * verify_site_audit_chain frames the file with split_chain_lines and then feeds each line to
 * verify_audit_line. That function parses the line as canonical JSON, checks that it continues the
 * AuditLink held from the line before and meets the content rules, and then advances the link.
 * After the last line, the link must match the policy's revision, its byte digest and its
 * predecessor digest.
 */
#include "trust/site_audit_chain.h"

#include "trust/codes.h"
#include "trust/trust_chain.h"
#include "util/canonical_json.h"
#include "util/hex.h"
#include "util/text_forms.h"

namespace kestrane::trust {

KESTRANE_JSON_RECORD_DEFINITION(AuditRecord)
namespace {

constexpr std::size_t kMaxDiffSummaryCharacters = 2000;

// What one line must continue: only the previous line's digests are held.
struct AuditLink {
  std::uint64_t lines = 0;
  // With these start values, the first line must be revision 1, must name sixty-four zero
  // characters as its previous record, and must carry no previous_sha256.
  std::string record_sha256 = std::string(64, '0');
  std::optional<std::string> new_sha256;       // of the previous line
  std::optional<std::string> previous_sha256;  // of the previous line
};

bool continues(const AuditLink& link, const AuditRecord& record) {
  return record.schema == kSiteAuditSchema && record.revision == link.lines + 1 &&
         record.previous_record_sha256 == link.record_sha256 && record.previous_sha256 == link.new_sha256;
}

bool content_holds(const AuditRecord& record) {
  return util::is_sha256_hex(record.new_sha256) && util::parse_utc_timestamp(record.updated_utc).has_value() &&
         !record.updated_by.empty() && util::count_unicode_scalars(record.reason) <= kMaxReasonCharacters &&
         util::count_unicode_scalars(record.diff_summary) <= kMaxDiffSummaryCharacters;
}

util::Result<void> verify_audit_line(AuditLink& link, util::ByteView line) {
  const auto value = util::parse_canonical_json(line, kMaxAuditLineBytes);
  if (!value) return codes::SITE_AUDIT_NOT_CANONICAL;
  auto record = util::from_json_value<AuditRecord>(*value);
  if (!record) return codes::SITE_AUDIT_SCHEMA;
  if (!continues(link, *record) || !content_holds(*record)) return codes::SITE_AUDIT_CHAIN_BROKEN;
  link.lines = record->revision;
  // The next line's previous_record_sha256 must equal the digest of these exact line bytes.
  link.record_sha256 = util::sha256_hex(line);
  link.new_sha256 = std::move(record->new_sha256);
  link.previous_sha256 = std::move(record->previous_sha256);
  return {};
}

}  // namespace

util::Result<void> verify_site_audit_chain(util::ByteView audit, util::ByteView policy_bytes,
                                           const SitePolicy& policy) {
  // The audit file is framed as a trust chain file is: lines each ended by one line feed.
  const auto lines = split_chain_lines(audit);
  if (!lines) return codes::SITE_AUDIT_FRAMING;
  AuditLink link;
  for (const util::ByteView line : *lines) {
    if (auto verified = verify_audit_line(link, line); !verified) return verified.error();
  }
  // Example: a policy at revision 3 needs exactly three lines. The third must name the digest of
  // policy_bytes as new_sha256 and carry the policy's own previous_sha256.
  if (link.lines != policy.revision || link.new_sha256 != util::sha256_hex(policy_bytes) ||
      link.previous_sha256 != policy.previous_sha256) {
    return codes::SITE_POLICY_AUDIT_TAIL_MISMATCH;
  }
  return {};
}

}  // namespace kestrane::trust
