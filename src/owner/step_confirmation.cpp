// A write step held once more against what let its session open: the
// confirmation it consumed, still in time and under a trusted key, the same
// installed site policy, and the ledger entry that consumed it for this journal.

#include "journal/codes.h"
#include "localstate/native_logs.h"
#include "localstate/native_queries.h"
#include "localstate/policy_loading.h"
#include "owner/codes.h"
#include "owner/owner_session.h"
#include "owner/step_gate.h"
#include "profile/write_action.h"
#include "trust/codes.h"

namespace kestrane::owner {
namespace {

// A confirmation lasts at most a minute, and the clocks may differ by 5 s.
constexpr std::int64_t kLongestSpanSeconds = 60;
constexpr std::int64_t kClockSlackMs = 5'000;
constexpr std::int64_t kMsPerSecond = 1'000;

profile::ProfileDevice profile_device_of(trust::WriteDevice device) {
  switch (device) {
    case trust::WriteDevice::Y:
      return profile::ProfileDevice::Y;
    case trust::WriteDevice::M:
      return profile::ProfileDevice::M;
    case trust::WriteDevice::D:
      break;
  }
  return profile::ProfileDevice::D;
}

bool frame_is_confirmed_write(const profile::CheckedFrame& frame, const trust::ConfirmedWrite& confirmed) {
  if (!frame.write_target || frame.kind != profile::write_kind_of(confirmed.device)) return false;
  const profile::WriteTarget& target = *frame.write_target;
  return target.index == confirmed.index && target.value == confirmed.value &&
         target.device == profile_device_of(confirmed.device);
}

bool within_validity(const trust::ConfirmedWrite& confirmed, std::int64_t now_ms) {
  const std::int64_t span = confirmed.expires_unix - confirmed.issued_unix;
  if (span <= 0 || span > kLongestSpanSeconds) return false;
  return now_ms >= confirmed.issued_unix * kMsPerSecond - kClockSlackMs &&
         now_ms <= confirmed.expires_unix * kMsPerSecond + kClockSlackMs;
}

// The installed site policy is still the one the manifest names, and it
// still allows the confirmed write. Nothing stays open.
util::Result<void> check_installed_site(const OwnerSession& session, const trust::ConfirmedWrite& confirmed) {
  const auto site = localstate::load_site_policy(session.context());
  if (!site) return codes::SITE_POLICY_INVALID_NO_EFFECT;
  if (site->policy_sha256 != session.binding().site_policy.sha256) return codes::SITE_POLICY_CHANGED_NO_EFFECT;
  if (!trust::allowlist_permits_write(*site, confirmed.device, confirmed.index, confirmed.value)) {
    return codes::WRITE_TARGET_NOT_IN_SITE_ALLOWLIST;
  }
  return {};
}

// The ledger still holds the entry by which this journal consumed the
// confirmation. The ledger is released before the step goes on.
util::Result<void> check_consumed_here(const OwnerSession& session, std::string_view confirmation_id) {
  const auto ledger = localstate::open_native_ledger(session.context(), chained_log::TailPolicy::cut_unacknowledged);
  if (!ledger) return codes::LEDGER_UNAVAILABLE_NO_EFFECT;
  const localstate::LedgerEntry* entry = localstate::find_ledger_entry(*ledger, confirmation_id);
  if (entry == nullptr) return codes::LEDGER_ENTRY_MISSING;
  const journal::Journal& journal = session.journal();
  if (entry->binding_sha256 != session.binding_sha256() || entry->journal_id != journal.journal_id() ||
      entry->operation_id != session.binding().operation_id) {
    return codes::LEDGER_ENTRY_NOT_THIS_OPERATION;
  }
  return {};
}

}  // namespace

util::Result<void> check_step_confirmation(const OwnerSession& session, const journal::StepRequest& request,
                                           const profile::CheckedFrame& frame) {
  const auto& reference = session.binding().write_confirmation;
  const auto& confirmed = session.confirmed_write();
  if (!confirmed || !reference) return codes::CONFIRMATION_MISSING;
  if (request.confirmation_id != reference->confirmation_id) return codes::CONFIRMATION_ID_MISMATCH;
  if (!frame_is_confirmed_write(frame, *confirmed)) return codes::CONFIRMATION_TARGET_MISMATCH;
  const std::int64_t now_ms = wall_clock_unix_ms();
  if (!within_validity(*confirmed, now_ms)) return trust::codes::CONFIRMATION_EXPIRED_OR_NOT_YET_VALID;
  if (now_ms / kMsPerSecond >= session.key_trust_not_after_unix()) return codes::CONFIRMATION_KEY_OR_TRUST_EXPIRED;
  if (auto site = check_installed_site(session, *confirmed); !site) return site;
  if (auto ledger = check_consumed_here(session, reference->confirmation_id); !ledger) return ledger;
  if (session.journal().state().write_may_count() > 0) return journal::codes::SECOND_WRITE_MAY_IN_JOURNAL;
  return {};
}

}  // namespace kestrane::owner
