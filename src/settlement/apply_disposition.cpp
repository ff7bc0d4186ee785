/*
 * Applies a signed fence disposition to the local native state in a fixed order, using one time
 * for every step. run_steps decodes the hex, loads the site and trust policies, checks them
 * against the native state and the clock, and verifies the envelope. It then opens the write
 * registry, or goes on without it when the rebuild is refused for too many journals, and looks up
 * the operation's pending write. Next it evaluates the operation under its endpoint lock and
 * checks the dispositions log for an earlier record. Only after all these checks pass are the log
 * tails cut and the new records appended.
 */
#include "settlement/apply_disposition.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "localstate/codes.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "localstate/native_queries.h"
#include "localstate/native_state.h"
#include "localstate/policy_loading.h"
#include "localstate/stored_time.h"
#include "localstate/trust_events.h"
#include "localstate/write_registry.h"
#include "platform/clock.h"
#include "settlement/codes.h"
#include "settlement/disposed_operation.h"
#include "settlement/disposition_envelope.h"
#include "settlement/write_settlement.h"
#include "util/hex.h"

namespace kestrane::settlement {
namespace {

using localstate::PendingWrite;
using localstate::WriteRegistryLog;

// How far the clock may stand behind the newest time the native logs recorded.
inline constexpr std::uint64_t kClockBehindAllowanceMs = 605'000;

// Worked numbers: with now's stored form at 1,000,000 ms and a newest record at 1,605,001 ms,
// 1,000,000 + 605,000 = 1,605,000 < 1,605,001, so the clock counts as behind. A record at exactly
// 1,605,000 ms is still allowed.
bool clock_behind(std::int64_t now_unix_ms, std::uint64_t latest_recorded_ms) {
  return localstate::stored_unix_ms(now_unix_ms) + kClockBehindAllowanceMs < latest_recorded_ms;
}

// The refusals of the native state that concern the trust policy, which are
// recorded as trust events like a refused update.
bool is_trust_policy_refusal(util::Code code) {
  return code == localstate::codes::TRUST_POLICY_ROLLBACK ||
         code == localstate::codes::TRUST_POLICY_REPLACED_SAME_SEQ ||
         code == localstate::codes::TRUST_POLICY_FORKED_BELOW_HIGHWATER;
}

// The installed policies and the native state checked against each other and
// the clock; the native state's logs are released before this returns.
struct LoadedPolicies {
  trust::SitePolicy site;
  trust::TrustPolicy trust;
};

// The trust policy and its updates must be loaded before the native state, because the native
// state is checked against the chain's policy and payload digests.
util::Result<LoadedPolicies> load_checked_policies(const localstate::LocalContext& context, std::int64_t now_unix_ms) {
  auto site = localstate::load_site_policy(context);
  if (!site) return site.error();
  auto trust = localstate::load_trust_policy_with_updates(context, now_unix_ms, true);
  if (!trust) return trust.error();
  trust::LoadedTrustChain& chain = trust->chain;
  auto native = localstate::load_native_state(context, *site, chain.policy, chain.payload_digests, now_unix_ms);
  if (!native) {
    // The refusal is recorded as a trust event, with kUpdatesAbsent standing in when there is no
    // updates digest. If that recording fails, the caller gets TRUST_UPDATE_REJECTED_NOT_RECORDED
    // instead of the refusal.
    if (is_trust_policy_refusal(native.error().code) &&
        !localstate::record_trust_rejection(context, native.error().code, chain.installed_seq,
                                            trust->updates_sha256.value_or(std::string(localstate::kUpdatesAbsent)),
                                            now_unix_ms)) {
      return localstate::codes::TRUST_UPDATE_REJECTED_NOT_RECORDED;
    }
    return native.error();
  }
  // An empty highwater log has no newest record, so the clock check is skipped rather than failed.
  const localstate::HighwaterRecord* newest = chained_log::last_record(native->highwater);
  if (newest != nullptr && clock_behind(now_unix_ms, newest->recorded_unix_ms)) {
    return codes::NATIVE_CLOCK_BEHIND_HIGHWATER;
  }
  // chain is a reference into trust, so its policy is moved out before trust goes out of scope.
  return LoadedPolicies{std::move(*site), std::move(chain.policy)};
}

// Returns the first current pending write whose journal_dir matches exactly, moved out of the list
// that current_pending_writes returned.
std::optional<PendingWrite> find_pending_write(std::string_view journal_dir, const WriteRegistryLog& registry) {
  for (PendingWrite& entry : localstate::current_pending_writes(registry)) {
    if (entry.journal_dir == journal_dir) return std::move(entry);
  }
  return std::nullopt;
}

// The registry, or none when it cannot be rebuilt for too many unresolved
// journals: the disposition is then recorded without it.
util::Result<std::optional<WriteRegistryLog>> open_registry_unless_deferred(const localstate::LocalContext& context,
                                                                            std::int64_t now_unix_ms) {
  auto registry = localstate::open_write_registry(context, now_unix_ms);
  // A value holding an empty optional means the registry is deferred, which is kept distinct from
  // an error.
  if (registry) return std::optional<WriteRegistryLog>(std::move(*registry));
  // Only the too-many-journals rebuild refusal becomes an empty registry; every other open error
  // stops the run.
  if (registry.error().code == localstate::codes::WRITE_REGISTRY_REBUILD_TOO_MANY) {
    return std::optional<WriteRegistryLog>();
  }
  return registry.error();
}

// Operation ID, device ID and site ID must all match. A disposition with the right operation ID
// but a different device or site does not count as the same operation.
bool names_same_operation(const DisposedOperation& operation, const VerifiedDisposition& disposition) {
  return operation.operation_id == disposition.operation_id && operation.device_id == disposition.device_id &&
         operation.site_id == disposition.site_id;
}

// Takes the later of the newest disposition consumption time and the last registry record time.
// With no registry, or an empty one, only the dispositions count.
std::uint64_t newest_recorded_ms(const std::optional<WriteRegistryLog>& registry,
                                 const localstate::DispositionsLog& dispositions) {
  std::uint64_t newest = localstate::max_disposition_consumed_unix_ms(dispositions);
  if (registry) {
    if (const localstate::RegistryRecord* last = chained_log::last_record(*registry)) {
      newest = std::max(newest, last->recorded_unix_ms);
    }
  }
  return newest;
}

// Whether this run completes one that recorded the same disposition and
// stopped before the registry took it; any other earlier record of the
// disposition or of the journal refuses it.
util::Result<bool> is_resumption(const localstate::DispositionsLog& dispositions,
                                 const VerifiedDisposition& disposition, std::string_view journal_dir,
                                 bool pending_found) {
  // Worked cases: same ID, same envelope digest, same journal folder and the pending write still
  // present gives true, a resumption. Same ID but anything else differs, or the pending write is
  // gone, gives already consumed. Another ID already recorded for this folder gives already
  // applied. Anything else gives false, a fresh run.
  if (const auto* same_id = localstate::find_disposition_by_id(dispositions, disposition.disposition_id)) {
    if (same_id->envelope_sha256 == disposition.envelope_sha256 && same_id->journal_dir == journal_dir &&
        pending_found) {
      return true;
    }
    return codes::DISPOSITION_ALREADY_CONSUMED;
  }
  if (localstate::find_disposition_by_journal_dir(dispositions, journal_dir) != nullptr) {
    return codes::DISPOSITION_ALREADY_APPLIED;
  }
  return false;
}

// Builds the log entry with the envelope hex exactly as given and the time in its stored form.
// journal_dir is taken by value and moved in.
localstate::DispositionEntry entry_of(const VerifiedDisposition& disposition, std::string journal_dir,
                                      const DisposedOperation& operation, bool cleared_pending_write,
                                      std::string_view envelope_hex, std::int64_t now_unix_ms) {
  return localstate::DispositionEntry{disposition.disposition_id,
                                      disposition.operation_id,
                                      disposition.device_id,
                                      disposition.site_id,
                                      std::move(journal_dir),
                                      operation.journal_id,
                                      operation.binding_sha256,
                                      operation.journal_chain_head,
                                      operation.fence_reason,
                                      cleared_pending_write,
                                      std::string(envelope_hex),
                                      disposition.envelope_sha256,
                                      localstate::stored_unix_ms(now_unix_ms)};
}

// An absent text becomes a default-constructed JsonValue rather than an empty string.
util::JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? util::JsonValue(*text) : util::JsonValue();
}

}  // namespace

// control_eligible, journal_modified and physical_plc_verified are literal false, and state is
// literal cleared. write_registry reads present or rebuild_deferred_too_many depending on whether
// write_registry_seq holds a value, and write_registry_seq is printed only when it does.
util::JsonValue DispositionOutcome::to_value() const {
  auto object = util::JsonObject::from_members(
      {{"cleared_pending_write", cleared_pending_write},
       {"control_eligible", false},
       {"device_id", device_id},
       {"disposition_id", disposition_id},
       {"dispositions_ledger_seq", dispositions_ledger_seq},
       {"envelope_sha256", envelope_sha256},
       {"fence_reason_retained", optional_text(fence_reason_retained)},
       {"journal_chain_head", optional_text(journal_chain_head)},
       {"journal_modified", false},
       {"operation_id", operation_id},
       {"physical_plc_verified", false},
       {"resumed_after_interruption", resumed_after_interruption},
       {"state", "cleared"},
       {"write_registry", write_registry_seq ? "present" : "rebuild_deferred_too_many"},
       {"write_registry_seq", write_registry_seq ? util::JsonValue(*write_registry_seq) : util::JsonValue()}},
      util::RepeatedKeys::refuse);
  if (!object) std::abort();  // the keys above are fixed and distinct
  return std::move(*object);
}

namespace {

util::Result<DispositionOutcome> run_steps(const localstate::LocalContext& context, std::string_view envelope_hex,
                                           std::int64_t now_unix_ms) {
  // The decoded size is bounded to half the hex limit: 16,384 / 2 = 8,192 bytes. A decode that
  // fails, or that yields zero bytes, gets the same hex code.
  const auto envelope = util::decode_hex_bounded(envelope_hex, kMaxDispositionHexChars / 2);
  if (!envelope || envelope->empty()) return codes::DISPOSITION_ENVELOPE_HEX;

  const auto policies = load_checked_policies(context, now_unix_ms);
  if (!policies) return policies.error();
  auto disposition = verify_disposition_envelope(*envelope, policies->trust, now_unix_ms);
  if (!disposition) return disposition.error();
  // The disposition must name the installed site, and this is checked before the registry or any
  // journal is opened.
  if (disposition->site_id != policies->site.site_id) return codes::DISPOSITION_SITE_NOT_LOCAL_SITE;

  // The journal folder name is derived from the signed operation ID, so the registry lookup and
  // the journal evaluation both follow that ID.
  const std::string journal_dir = localstate::short_digest_id(disposition->operation_id);
  auto registry = open_registry_unless_deferred(context, now_unix_ms);
  if (!registry) return registry.error();
  // With the registry deferred there is nothing to look up, so no pending write is passed on.
  const std::optional<PendingWrite> pending =
      *registry ? find_pending_write(journal_dir, **registry) : std::optional<PendingWrite>();

  // Held from here until the run ends: no session can start on the endpoint meanwhile.
  const auto operation = evaluate_disposed_operation(context, journal_dir, pending, registry->has_value());
  if (!operation) return operation.error();
  // This compares the signed names against what the registry entry or journal recorded, not just
  // against the folder derived from the operation ID.
  if (!names_same_operation(*operation, *disposition)) return codes::DISPOSITION_DEVICE_OR_SITE_MISMATCH;

  auto dispositions = localstate::open_or_create_native_dispositions(context);
  if (!dispositions) return dispositions.error();
  // The clock is checked a second time, now against the dispositions and registry logs, so a clock
  // set behind their records is refused before anything is cut or written.
  if (clock_behind(now_unix_ms, newest_recorded_ms(*registry, *dispositions))) {
    return codes::NATIVE_CLOCK_BEHIND_HIGHWATER;
  }
  const auto resuming = is_resumption(*dispositions, *disposition, journal_dir, pending.has_value());
  if (!resuming) return resuming.error();
  // The run goes on with both logs as it read them: only now is a tail either
  // ends in cut, so a refusal above leaves them as they were.
  if (auto cut = dispositions->cut_unacknowledged_tail(); !cut) return cut.error();
  if (*registry) {
    if (auto cut = (*registry)->cut_unacknowledged_tail(); !cut) return cut.error();
  }
  // A resumed run already has its entry, so it appends nothing here and only completes the
  // registry step.
  if (!*resuming) {
    auto appended = dispositions->append(
        entry_of(*disposition, journal_dir, *operation, pending.has_value(), envelope_hex, now_unix_ms));
    if (!appended) return appended.error();
  }
  // The registry record is written only when a registry exists and held the pending write. With
  // the registry deferred, the disposition stays recorded in the dispositions log alone.
  if (*registry && pending) {
    auto settled = append_registry_record(**registry, journal_dir, localstate::RegistryKind::dispositioned,
                                          disposition->disposition_id, now_unix_ms);
    if (!settled) return settled.error();
  }

  // Sequence numbers are read from the log heads after the appends. The journal facts are whatever
  // evaluation took, and may be absent.
  DispositionOutcome outcome;
  outcome.disposition_id = disposition->disposition_id;
  outcome.operation_id = disposition->operation_id;
  outcome.device_id = disposition->device_id;
  outcome.envelope_sha256 = disposition->envelope_sha256;
  outcome.fence_reason_retained = operation->fence_reason;
  outcome.journal_chain_head = operation->journal_chain_head;
  outcome.cleared_pending_write = pending.has_value();
  outcome.resumed_after_interruption = *resuming;
  outcome.dispositions_ledger_seq = chained_log::log_head(*dispositions).seq;
  if (*registry) outcome.write_registry_seq = chained_log::log_head(**registry).seq;
  return outcome;
}

}  // namespace

util::Result<DispositionOutcome> apply_disposition_at(const localstate::LocalContext& context,
                                                      std::string_view envelope_hex, std::int64_t now_unix_ms) {
  auto outcome = run_steps(context, envelope_hex, now_unix_ms);
  if (!outcome) return outcome.error().code;  // the refusal is its code alone
  return outcome;
}

// A system time before the epoch is clamped to 0 before it is passed on.
util::Result<DispositionOutcome> apply_disposition(const localstate::LocalContext& context,
                                                   std::string_view envelope_hex) {
  // The clock is read once, before anything is looked at, and never again.
  const std::int64_t now_unix_ms = std::max<std::int64_t>(platform::system_time_unix_ms(), 0);
  return apply_disposition_at(context, envelope_hex, now_unix_ms);
}

}  // namespace kestrane::settlement
