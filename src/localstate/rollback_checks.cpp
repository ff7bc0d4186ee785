/*
 * Compares a freshly loaded highwater record with the last recorded one and returns the first
 * rollback or replacement it finds. Separate helpers check the site policy, the trust policy and
 * the ledger in that order, and the clock check comes last. same_state then tells whether a
 * candidate that passed needs a new highwater record.
 */
#include "localstate/rollback_checks.h"

#include "localstate/codes.h"

namespace kestrane::localstate {
namespace {

// The clock may lag the newest consumed time by up to this much. With newest 100,000 and now
// 35,000, the sum 35,000 + 65,000 is not below 100,000, so the check passes; with now 34,999 it
// fails.
constexpr std::uint64_t kClockSlackMs = 65'000;

util::Result<void> check_site_policy(const HighwaterRecord& candidate, const HighwaterRecord& last) {
  // A higher revision passes with any hash; only an equal revision must keep the same hash.
  if (candidate.site_policy_revision < last.site_policy_revision) return codes::SITE_POLICY_ROLLBACK;
  if (candidate.site_policy_revision == last.site_policy_revision &&
      candidate.site_policy_sha256 != last.site_policy_sha256) {
    return codes::SITE_POLICY_REPLACED_SAME_REVISION;
  }
  return {};
}

util::Result<void> check_trust_policy(const HighwaterRecord& candidate, const HighwaterRecord& last,
                                      const std::vector<std::string>& payload_digests) {
  if (candidate.trust_policy_seq < last.trust_policy_seq) return codes::TRUST_POLICY_ROLLBACK;
  if (candidate.trust_policy_seq == last.trust_policy_seq) {
    if (candidate.trust_policy_sha256 != last.trust_policy_sha256) return codes::TRUST_POLICY_REPLACED_SAME_SEQ;
    return {};
  }
  // Moved forward from k: line k must still be the one recorded (k = 0 has none).
  const std::uint64_t k = last.trust_policy_seq;
  // Example: the last record has seq 3 and hash X, and the candidate has seq 5. This passes only
  // if at least 3 digests were given and digests[2] equals X. A move forward from 0 is refused as
  // forked.
  if (k == 0 || k > payload_digests.size() || payload_digests[k - 1] != last.trust_policy_sha256) {
    return codes::TRUST_POLICY_FORKED_BELOW_HIGHWATER;
  }
  return {};
}

// A longer ledger has moved its head on, so only a ledger of the recorded length has a head to compare.
util::Result<void> check_ledger(const HighwaterRecord& candidate, const HighwaterRecord& last) {
  // A longer ledger passes without any head comparison.
  if (candidate.ledger_seq < last.ledger_seq ||
      (candidate.ledger_seq == last.ledger_seq && candidate.ledger_head != last.ledger_head)) {
    return codes::LEDGER_ROLLBACK_OR_REPLACED;
  }
  return {};
}

}  // namespace

util::Result<void> check_against_highwater(const HighwaterRecord& candidate, const HighwaterRecord& last,
                                           const std::vector<std::string>& trust_payload_digests,
                                           std::uint64_t newest_consumed_unix_ms, std::uint64_t now_unix_ms) {
  if (auto site = check_site_policy(candidate, last); !site) return site;
  if (auto trust = check_trust_policy(candidate, last, trust_payload_digests); !trust) return trust;
  if (auto ledger = check_ledger(candidate, last); !ledger) return ledger;
  if (now_unix_ms + kClockSlackMs < newest_consumed_unix_ms) return codes::NATIVE_CLOCK_BEHIND_LEDGER;
  return {};
}

// The site hash and the ledger head are not compared here. Once the checks pass, an equal revision
// already implies an equal site hash, and an equal ledger length implies an equal head.
bool same_state(const HighwaterRecord& candidate, const HighwaterRecord& last) {
  return candidate.site_policy_revision == last.site_policy_revision &&
         candidate.trust_policy_seq == last.trust_policy_seq &&
         candidate.trust_policy_sha256 == last.trust_policy_sha256 && candidate.ledger_seq == last.ledger_seq;
}

}  // namespace kestrane::localstate
