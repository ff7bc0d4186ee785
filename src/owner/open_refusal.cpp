#include "owner/open_refusal.h"

#include <string>

#include "journal/journal.h"
#include "localstate/codes.h"
#include "localstate/native_records.h"
#include "localstate/trust_events.h"

namespace kestrane::owner {
namespace {

// The refusals of the native-state load that concern the trust policy share
// this prefix; the rule is the prefix, so a new one is recorded too.
constexpr std::string_view kTrustPolicyPrefix = "TRUST_POLICY_";

}  // namespace

util::Code journal_open_refusal(std::string_view dir, std::string_view journal_id,
                                const profile::SessionBinding& binding, std::string_view manifest_sha256,
                                util::Code code) {
  auto journal = journal::Journal::create(dir, std::string(journal_id), binding, std::string(manifest_sha256));
  if (journal) (void)journal->fence(code.text());
  return code;
}

util::Code record_trust_rejection_at_open(const localstate::LocalContext& context,
                                          const localstate::TrustPolicyState& trust, std::int64_t now_unix_ms,
                                          util::Code code) {
  if (!code.text().starts_with(kTrustPolicyPrefix)) return code;
  const std::string_view updates_sha256 = trust.updates_sha256 ? *trust.updates_sha256 : localstate::kUpdatesAbsent;
  if (!localstate::record_trust_rejection(context, code, trust.chain.installed_seq, updates_sha256, now_unix_ms)) {
    return localstate::codes::TRUST_UPDATE_REJECTED_NOT_RECORDED;
  }
  return code;
}

}  // namespace kestrane::owner
