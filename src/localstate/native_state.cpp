/*
 * Loads the machine-wide native state a session works from. It checks folder access, then opens or
 * creates the ledger and highwater logs together with the ops and endpoints folders. A candidate
 * highwater record, built from the current policies and the ledger head, is then held against the
 * last one stored. Unacknowledged tails are cut, and a changed state appended, only after that
 * check passes. append_highwater_for_ledger later moves the ledger fields forward on a loaded
 * state.
 */
#include "localstate/native_state.h"

#include <algorithm>
#include <utility>

#include "chained_log/directory_probe.h"
#include "chained_log/segmented_queries.h"
#include "guards/new_directory.h"
#include "localstate/codes.h"
#include "localstate/native_dirs.h"
#include "localstate/native_queries.h"
#include "localstate/rollback_checks.h"
#include "localstate/stored_time.h"

namespace kestrane::localstate {
namespace {

using chained_log::DirectoryPresence;

util::Result<DirectoryPresence> probe_member(const LocalContext& context, std::string_view member) {
  return chained_log::probe_log_directory(native_member_path(context, member));
}

util::Result<void> create_member_folder(const LocalContext& context, std::string_view member) {
  return guards::create_new_directory(native_member_path(context, member));
}

// Endpoints is created whenever it is missing, even on an established machine. A missing ledger,
// highwater or ops folder is refused instead.
util::Result<void> ensure_endpoints(const LocalContext& context) {
  const auto presence = probe_member(context, kEndpointsMember);
  if (!presence) return presence.error();
  if (*presence == DirectoryPresence::present) return {};
  return create_member_folder(context, kEndpointsMember);
}

util::Result<NativeState> open_logs(const LocalContext& context) {
  auto ledger = open_native_ledger(context, chained_log::TailPolicy::cut_unacknowledged);
  if (!ledger) return ledger.error();
  auto highwater = open_native_highwater(context, chained_log::TailPolicy::cut_unacknowledged);
  if (!highwater) return highwater.error();
  return NativeState{std::move(*ledger), std::move(*highwater)};
}

util::Result<NativeState> create_logs(const LocalContext& context) {
  auto ledger = create_native_ledger(context);
  if (!ledger) return ledger.error();
  auto highwater = create_native_highwater(context);
  if (!highwater) return highwater.error();
  return NativeState{std::move(*ledger), std::move(*highwater)};
}

// The ledger, highwater and ops folders exist all together or, before the
// first run, not at all; anything between is a state that went missing or
// was rolled back, and is never repaired.
util::Result<NativeState> open_or_create_logs(const LocalContext& context) {
  const auto ledger = probe_member(context, kLedgerMember);
  if (!ledger) return ledger.error();
  const auto highwater = probe_member(context, kHighwaterMember);
  if (!highwater) return highwater.error();
  const auto ops = probe_member(context, kOpsMember);
  if (!ops) return ops.error();
  // Any mix is refused. For example, ledger and ops present with highwater absent gives
  // NATIVE_STATE_MEMBER_MISSING_OR_ROLLED_BACK instead of a new highwater log.
  if (*highwater != *ledger || *ops != *ledger) return codes::NATIVE_STATE_MEMBER_MISSING_OR_ROLLED_BACK;

  if (*ledger == DirectoryPresence::present) {
    if (auto endpoints = ensure_endpoints(context); !endpoints) return endpoints.error();
    return open_logs(context);
  }
  // First run: ops is made before endpoints and the logs. If a later step fails, ops stands
  // without the ledger, and the next load refuses that mix at the check above.
  if (auto made = create_member_folder(context, kOpsMember); !made) return made.error();
  if (auto endpoints = ensure_endpoints(context); !endpoints) return endpoints.error();
  return create_logs(context);
}

HighwaterRecord candidate_record(const trust::SitePolicy& site, const trust::TrustPolicy& trust,
                                 const LedgerLog& ledger, std::int64_t now_unix_ms) {
  // ledger_seq and ledger_head come from the ledger's current head, and a negative now is stored
  // as 0.
  auto ledger_head = chained_log::log_head(ledger);
  return HighwaterRecord{site.revision,
                         site.policy_sha256,
                         trust.seq,
                         trust.policy_sha256,
                         ledger_head.seq,
                         std::move(ledger_head.head),
                         stored_unix_ms(now_unix_ms)};
}

}  // namespace

util::Result<NativeState> load_native_state(const LocalContext& context, const trust::SitePolicy& site,
                                            const trust::TrustPolicy& trust,
                                            const std::vector<std::string>& trust_payload_digests,
                                            std::int64_t now_unix_ms) {
  if (auto checked = check_native_dirs(context); !checked) return checked.error();
  auto state = open_or_create_logs(context);
  if (!state) return state;

  HighwaterRecord candidate = candidate_record(site, trust, state->ledger, now_unix_ms);
  const HighwaterRecord* last = chained_log::last_record(state->highwater);
  if (last != nullptr) {
    const auto checked =
        check_against_highwater(candidate, *last, trust_payload_digests, max_ledger_consumed_unix_ms(state->ledger),
                                stored_unix_ms(now_unix_ms));
    if (!checked) return checked.error();
    // The stored time never goes back: if the clock reads 5000 but the last record says 7000, the
    // candidate keeps 7000.
    candidate.recorded_unix_ms = std::max(candidate.recorded_unix_ms, last->recorded_unix_ms);
  }
  // Held against each other, the two logs are taken as they are: only now is
  // a tail that either ends in cut, so a refusal above leaves both untouched.
  if (auto cut = state->ledger.cut_unacknowledged_tail(); !cut) return cut.error();
  if (auto cut = state->highwater.cut_unacknowledged_tail(); !cut) return cut.error();
  // When same_state finds the candidate matching the last record, nothing is appended, so repeated
  // loads with no change do not grow the highwater log.
  if (last != nullptr && same_state(candidate, *last)) return state;
  if (auto appended = state->highwater.append(std::move(candidate)); !appended) return appended.error();
  return state;
}

util::Result<void> append_highwater_for_ledger(NativeState& state, std::int64_t now_unix_ms) {
  const HighwaterRecord* last = chained_log::last_record(state.highwater);
  // After a successful load_native_state the highwater log holds at least one record, since an
  // empty one gets the candidate appended.
  if (last == nullptr) return codes::HIGHWATER_EMPTY;
  auto ledger_head = chained_log::log_head(state.ledger);
  // Only the ledger fields and the time change; the policy fields are copied from the last record,
  // and the time takes the larger of now and the last record's.
  HighwaterRecord next = *last;
  next.ledger_seq = ledger_head.seq;
  next.ledger_head = std::move(ledger_head.head);
  next.recorded_unix_ms = std::max(stored_unix_ms(now_unix_ms), last->recorded_unix_ms);
  return state.highwater.append(std::move(next));
}

}  // namespace kestrane::localstate
