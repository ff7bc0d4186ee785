/*
 * Builds read-only JSON reports of the machine-wide local state. The site policy, trust policy,
 * last trust-update rejection, ledger head and write registry are each read separately. A part
 * that fails to read becomes an {"error": code} object in its own slot instead of failing the
 * whole report. Logs are opened with the refuse tail policy and are closed before the next part is
 * read.
 */
#include "localstate/local_state_report.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "chained_log/directory_probe.h"
#include "chained_log/segmented_queries.h"
#include "localstate/native_dirs.h"
#include "localstate/native_logs.h"
#include "localstate/native_queries.h"
#include "localstate/native_records.h"
#include "localstate/policy_loading.h"
#include "profile/profile_pins.h"
#include "trust/installed_names.h"
#include "util/result.h"

namespace kestrane::localstate {
namespace {

inline constexpr std::string_view kProfileFamily = "kestrane-mx-profile";
// The report reads only: a log that an unfinished append left with a tail is
// reported as its open finds it, and left as it is for the next writer.
constexpr chained_log::TailPolicy kReadOnly = chained_log::TailPolicy::refuse;
inline constexpr std::uint64_t kProfileVersion = 1;
// What a log that never held a record shows.
const chained_log::LogHead kNeverWrittenHead{0, std::string(64, '0')};

// from_members refuses repeated keys and this then aborts the process. Any key added to a member
// list must therefore differ from every other key in that list, including those taken from the
// trust:: name constants.
util::JsonValue object_of(std::vector<util::JsonObject::Member> members) {
  auto object = util::JsonObject::from_members(std::move(members), util::RepeatedKeys::refuse);
  if (!object) std::abort();  // the keys below are fixed and distinct
  return std::move(*object);
}

// A part's value, or its error object.
template <typename T, typename Build>
util::JsonValue part_of(const util::Result<T>& read, Build build) {
  // Only the error's code text is kept, as the sole member of the part's object.
  if (!read) return error_entry(read.error());
  return build(*read);
}

util::JsonValue profile_part() {
  return object_of(
      {{"family", kProfileFamily}, {"sha256", profile::EXPECTED_PROFILE_SHA256}, {"version", kProfileVersion}});
}

// writes_enabled is true exactly when the site policy's allow list has at least one entry.
util::JsonValue site_part(const LocalContext& context) {
  return part_of(load_site_policy(context), [](const trust::SitePolicy& site) {
    return object_of(
        {{"revision", site.revision}, {"sha256", site.policy_sha256}, {"writes_enabled", !site.allow.empty()}});
  });
}

util::JsonValue trust_part(const LocalContext& context, std::int64_t now_unix_ms) {
  // updates_sha256 becomes JSON null when the state holds no updates digest.
  return part_of(load_trust_policy_with_updates(context, now_unix_ms, false), [](const TrustPolicyState& trust) {
    return object_of(
        {{"installed_seq", trust.chain.installed_seq},
         {"seq", trust.chain.policy.seq},
         {"sha256", trust.chain.policy.policy_sha256},
         {"update_lines_applied", trust.chain.applied_updates},
         {"updates_sha256", trust.updates_sha256 ? util::JsonValue(*trust.updates_sha256) : util::JsonValue()}});
  });
}

// The log is closed when this returns, before the next part is read.
util::Result<util::JsonValue> last_rejection(const LocalContext& context) {
  // The directory is checked before the open. Both a missing log and a log with no records report
  // JSON null, not an error.
  if (auto checked = check_trust_events_dir(context); !checked) return checked.error();
  auto log = open_native_trust_events_if_present(context, kReadOnly);
  if (!log) return log.error();
  if (!*log) return util::JsonValue();
  const TrustEvent* last = chained_log::last_record(**log);
  return last == nullptr ? util::JsonValue() : last->to_value();
}

util::Result<util::JsonValue> ledger_head(const LocalContext& context) {
  // An absent ledger directory is reported as kNeverWrittenHead without opening the log, so the
  // report never creates it.
  if (auto checked = check_native_dirs(context); !checked) return checked.error();
  const auto presence = chained_log::probe_log_directory(native_member_path(context, kLedgerMember));
  if (!presence) return presence.error();
  if (*presence == chained_log::DirectoryPresence::absent) return log_head_value(kNeverWrittenHead);
  auto ledger = open_native_ledger(context, kReadOnly);
  if (!ledger) return ledger.error();
  return log_head_value(chained_log::log_head(*ledger));
}

util::JsonValue optional_head(const std::optional<DispositionsLog>& log) {
  return log ? log_head_value(chained_log::log_head(*log)) : util::JsonValue();
}

// Both logs are closed when this returns.
util::Result<util::JsonValue> native_recovery(const LocalContext& context) {
  // The write registry is opened only when its directory is present. The dispositions log may be
  // absent either way.
  if (auto checked = check_native_dirs(context); !checked) return checked.error();
  const auto presence = chained_log::probe_log_directory(native_member_path(context, kWriteRegistryMember));
  if (!presence) return presence.error();
  std::optional<WriteRegistryLog> registry;
  if (*presence == chained_log::DirectoryPresence::present) {
    auto opened = open_native_write_registry(context, kReadOnly);
    if (!opened) return opened.error();
    registry.emplace(std::move(*opened));
  }
  auto dispositions = open_native_dispositions_if_present(context, kReadOnly);
  if (!dispositions) return dispositions.error();
  util::JsonValue dispositions_head = optional_head(*dispositions);
  // A registry that is absent, or present with sequence 0, reports "absent" with null pending
  // writes and count, and carries no registry_head member.
  if (!registry || chained_log::log_head(*registry).seq == 0) {
    return object_of({{"dispositions_head", std::move(dispositions_head)},
                      {"pending_writes", nullptr},
                      {"unresolved_write_count", nullptr},
                      {"write_registry", "absent"}});
  }
  const RegistryRecord* last = chained_log::last_record(*registry);
  // With no last record the pending list is empty, so the count is 0.
  util::JsonArray entries =
      pending_write_report_entries(last ? last->pending : std::vector<PendingWrite>(), *dispositions);
  // The unresolved count is the number of pending writes in the registry's last record, whether or
  // not a disposition was found for them.
  const std::uint64_t count = entries.size();
  return object_of({{"dispositions_head", std::move(dispositions_head)},
                    {"pending_writes", std::move(entries)},
                    {"registry_head", log_head_value(chained_log::log_head(*registry))},
                    {"unresolved_write_count", count},
                    {"write_registry", "present"}});
}

// Passes a successful value through unchanged, or turns the failure into its error object.
util::JsonValue value_or_error(const util::Result<util::JsonValue>& read) {
  return part_of(read, [](const util::JsonValue& value) { return value; });
}

}  // namespace

util::JsonValue error_entry(const util::ErrorCode& error) { return object_of({{"error", error.code.text()}}); }

util::JsonValue log_head_value(const chained_log::LogHead& head) {
  return object_of({{"head", head.head}, {"seq", head.seq}});
}

// Each pending write gets an interrupted_disposition_id, matched by its journal_dir in the
// dispositions log. The id is null when that log is absent or holds no match.
util::JsonArray pending_write_report_entries(const std::vector<PendingWrite>& pending,
                                             const std::optional<DispositionsLog>& dispositions) {
  util::JsonArray entries;
  entries.reserve(pending.size());
  for (const PendingWrite& write : pending) {
    util::JsonValue entry = write.to_value();
    const DispositionEntry* recorded =
        dispositions ? find_disposition_by_journal_dir(*dispositions, write.journal_dir) : nullptr;
    entry.as_object()->insert_or_assign("interrupted_disposition_id",
                                        recorded ? util::JsonValue(recorded->disposition_id) : util::JsonValue());
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Reports the write registry alone, through the same read and error shape as the full report.
util::JsonValue report_write_registry(const LocalContext& context) { return value_or_error(native_recovery(context)); }

// Parts are read in this order: site, trust, rejection, ledger. The profile part reads nothing,
// because it is built from compiled constants.
util::JsonValue report_local_state(const LocalContext& context, std::int64_t now_unix_ms) {
  // Each part runs whatever became of the ones before it.
  util::JsonValue site = site_part(context);
  util::JsonValue trust = trust_part(context, now_unix_ms);
  util::JsonValue rejection = value_or_error(last_rejection(context));
  util::JsonValue ledger = value_or_error(ledger_head(context));
  // Both control_eligible and physical_plc_verified are always false in this report, whatever the
  // parts hold.
  return object_of({{"control_eligible", false},
                    {std::string(trust::kFlavourMember), trust::kProductFlavour},
                    {std::string(trust::kLedgerHeadPart), std::move(ledger)},
                    {"physical_plc_verified", false},
                    {"profile", profile_part()},
                    {"schema", kLocalStateReportSchema},
                    {std::string(trust::kSitePolicyPart), std::move(site)},
                    {std::string(trust::kTrustPolicyPart), std::move(trust)},
                    {"trust_update_last_rejection", std::move(rejection)}});
}

}  // namespace kestrane::localstate
