/*
 * Decides whether a session's write confirmation may open a write, consumes it, and bounds how
 * long it stays usable. admit_write runs its ledger and clock checks before signature
 * verification, runs reconciliation last, and returns the first failure. consume_confirmation
 * appends the ledger entry and then a highwater record to the same NativeState, so a later
 * admit_write of that confirmation stops at its first check.
 */
#include "owner/write_open.h"

#include <algorithm>
#include <limits>
#include <string>

#include "chained_log/segmented_queries.h"
#include "localstate/codes.h"
#include "localstate/native_queries.h"
#include "localstate/stored_time.h"
#include "owner/codes.h"
#include "settlement/codes.h"
#include "settlement/reconciliation.h"

namespace kestrane::owner {
namespace {

// The wall clock may lag the newest highwater record by this much.
constexpr std::uint64_t kHighwaterSlackMs = 65'000;
constexpr std::uint64_t kHourMs = 3'600'000;

util::Result<void> check_clock_against_highwater(const localstate::NativeState& native, std::uint64_t now_ms) {
  const localstate::HighwaterRecord* last = chained_log::last_record(native.highwater);
  // Refuses only when the clock is more than the slack behind: with a last record at 1,000,000 ms,
  // now 930,000 gives 995,000 and is refused, while now 940,000 gives 1,005,000 and passes. An
  // empty highwater log never refuses.
  if (last != nullptr && now_ms + kHighwaterSlackMs < last->recorded_unix_ms) {
    return settlement::codes::NATIVE_CLOCK_BEHIND_HIGHWATER;
  }
  return {};
}

util::Result<trust::ConfirmedWrite> verify_confirmation(const profile::SessionBinding& binding,
                                                        const trust::TrustPolicy& trust, std::int64_t now_unix_ms) {
  const trust::ConfirmationBinding names{binding.tenant_id,    binding.site_id,       binding.device_id,
                                         binding.operation_id, binding.endpoint.ipv4, binding.endpoint.port};
  auto confirmed = trust::verify_write_confirmation(*binding.write_confirmation, trust, names, now_unix_ms);
  if (!confirmed) return util::code_only(confirmed.error());
  return confirmed;
}

util::Result<void> check_hourly_limit(const localstate::NativeState& native, const trust::SitePolicy& site,
                                      std::uint64_t now_ms) {
  // Clamped so that a clock within its first hour does not wrap below zero; now 7,200,000 ms gives
  // a window starting at 3,600,000.
  const std::uint64_t since = now_ms > kHourMs ? now_ms - kHourMs : 0;
  // Refused once the window already holds the maximum: with a limit of 3 and three entries, a
  // fourth write is refused, and a limit of 0 refuses every write.
  if (localstate::count_in_ledger_window(native.ledger, since) >= site.max_write_operations_per_hour) {
    return codes::WRITE_RATE_LIMIT;
  }
  return {};
}

// A write of another operation whose outcome is still unresolved fences every
// new write on the machine, whatever its endpoint. What earlier processes left
// settled is settled first.
util::Result<void> check_no_unresolved_write(const localstate::LocalContext& context,
                                             const profile::SessionBinding& binding, std::int64_t now_unix_ms) {
  auto pending = settlement::reconcile_pending_writes(context, binding, now_unix_ms);
  if (!pending) {
    const util::Code code = pending.error().code;
    // Busy and too-many rebuild failures keep their own codes; every other reconciliation failure
    // is reported as the registry being unavailable.
    if (code == localstate::codes::WRITE_REGISTRY_REBUILD_BUSY ||
        code == localstate::codes::WRITE_REGISTRY_REBUILD_TOO_MANY) {
      return code;
    }
    return settlement::codes::WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT;
  }
  if (!pending->empty()) return settlement::codes::NATIVE_UNRESOLVED_WRITE_FENCE;
  return {};
}

}  // namespace

util::Result<trust::ConfirmedWrite> admit_write(const localstate::LocalContext& context,
                                                const profile::SessionBinding& binding, const trust::SitePolicy& site,
                                                const trust::TrustPolicy& trust, const localstate::NativeState& native,
                                                std::int64_t now_unix_ms) {
  const std::uint64_t now_ms = localstate::stored_unix_ms(now_unix_ms);
  // Checked before the clock or signature, so a used confirmation is refused even if it would
  // still verify; write_confirmation is dereferenced unchecked, so the binding must hold one.
  if (localstate::find_ledger_entry(native.ledger, binding.write_confirmation->confirmation_id) != nullptr) {
    return codes::CONFIRMATION_ALREADY_CONSUMED;
  }
  if (auto clock = check_clock_against_highwater(native, now_ms); !clock) return clock.error();
  auto confirmed = verify_confirmation(binding, trust, now_unix_ms);
  if (!confirmed) return confirmed;
  if (!trust::allowlist_permits_write(site, confirmed->device, confirmed->index, confirmed->value)) {
    return codes::WRITE_TARGET_NOT_IN_SITE_ALLOWLIST;
  }
  if (auto limit = check_hourly_limit(native, site, now_ms); !limit) return limit.error();
  // Reconciliation runs last, so a step refused by any earlier check never reaches it or the
  // registry records it may append.
  if (auto settled = check_no_unresolved_write(context, binding, now_unix_ms); !settled) return settled.error();
  return confirmed;
}

util::Result<void> consume_confirmation(localstate::NativeState& native, const profile::SessionBinding& binding,
                                        std::string_view manifest_sha256, std::string_view journal_id,
                                        std::int64_t now_unix_ms) {
  localstate::LedgerEntry entry{binding.write_confirmation->confirmation_id,
                                binding.operation_id,
                                std::string(manifest_sha256),
                                std::string(journal_id),
                                localstate::stored_unix_ms(now_unix_ms),
                                binding.endpoint.ipv4 + ":" + std::to_string(binding.endpoint.port)};
  if (auto appended = native.ledger.append(std::move(entry)); !appended) return util::code_only(appended.error());
  // Written only after the ledger append succeeded; if it fails, the ledger entry stays.
  if (auto carried = localstate::append_highwater_for_ledger(native, now_unix_ms); !carried) {
    return util::code_only(carried.error());
  }
  return {};
}

std::int64_t key_trust_not_after(const trust::TrustPolicy& trust, const trust::ConfirmedWrite& confirmed) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // not_after_unix is clamped to the int64 maximum before the cast, so a huge unsigned value
  // cannot turn negative; at that clamp the key's own end decides.
  const auto policy_end = static_cast<std::int64_t>(std::min(trust.not_after_unix, kMax));
  return std::min(policy_end, confirmed.key_not_after);
}

}  // namespace kestrane::owner
