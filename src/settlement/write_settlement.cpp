/*
 * Keeps the write registry's pending list in step with writes. Every change appends a record that
 * carries the whole new pending list. Entries are keyed by journal folder, the short digest of the
 * operation id, so a clean or dispositioned record removes what record_write_may added for the
 * same operation. register_in first runs the disposition pass, so a write already settled by a
 * disposition no longer fences a new one.
 */
#include "settlement/write_settlement.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "localstate/native_names.h"
#include "localstate/native_queries.h"
#include "localstate/stored_time.h"
#include "localstate/write_registry.h"
#include "settlement/codes.h"

namespace kestrane::settlement {
namespace {

using localstate::PendingWrite;
using localstate::RegistryKind;
using localstate::RegistryRecord;

// An unset field on the entry matches any value; a set one must be equal.
bool absent_or_equal(const std::optional<std::string>& held, const std::string& named) {
  return !held || *held == named;
}

// The disposition settles the entry unless the entry names something else.
bool disposition_settles(const PendingWrite& entry, const localstate::DispositionEntry& disposition) {
  // Example: an entry that names only operation "op1" is settled by a disposition for "op1",
  // whatever device and site that disposition names; any set field that differs keeps the entry.
  return absent_or_equal(entry.operation_id, disposition.operation_id) &&
         absent_or_equal(entry.device_id, disposition.device_id) && absent_or_equal(entry.site_id, disposition.site_id);
}

util::Result<void> register_in(const localstate::LocalContext& local, localstate::WriteRegistryLog& registry,
                               PendingWrite entry, std::int64_t now_unix_ms) {
  // Clearing dispositioned entries first lets a write settled elsewhere stop fencing this one; a
  // failure there is reported as the registry being unavailable, and its own code is dropped.
  if (auto settled = settle_interrupted_dispositions(local, registry, now_unix_ms); !settled) {
    return codes::WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT;
  }
  std::vector<PendingWrite> pending = localstate::current_pending_writes(registry);
  const auto other = [&entry](const PendingWrite& held) { return held.journal_dir != entry.journal_dir; };
  // Example: pending holds an entry for journal B while journal A registers, so A's write is
  // refused before anything is appended.
  if (std::any_of(pending.begin(), pending.end(), other)) return codes::NATIVE_UNRESOLVED_WRITE_FENCE;
  std::string journal_dir = entry.journal_dir;
  // When pending already holds entries they all belong to this journal, so the list is kept as it
  // stands and the new entry is not added twice.
  if (pending.empty()) pending.push_back(std::move(entry));
  const RegistryRecord record{RegistryKind::write_may, std::move(journal_dir), std::nullopt,
                              localstate::stored_unix_ms(now_unix_ms), std::move(pending)};
  if (!registry.append(record)) return codes::WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT;
  return {};
}

}  // namespace

util::Result<void> append_registry_record(localstate::WriteRegistryLog& registry, std::string_view journal_dir,
                                          localstate::RegistryKind kind, std::optional<std::string> disposition_id,
                                          std::int64_t now_unix_ms) {
  std::vector<PendingWrite> pending = localstate::current_pending_writes(registry);
  // Removes every entry of that folder and keeps the rest in order: with pending [A, B, A] and
  // folder A, the record lists [B].
  std::erase_if(pending, [journal_dir](const PendingWrite& entry) { return entry.journal_dir == journal_dir; });
  return registry.append(RegistryRecord{kind, std::string(journal_dir), std::move(disposition_id),
                                        localstate::stored_unix_ms(now_unix_ms), std::move(pending)});
}

util::Result<void> settle_interrupted_dispositions(const localstate::DataRoots& roots,
                                                   localstate::WriteRegistryLog& registry, std::int64_t now_unix_ms) {
  const std::vector<PendingWrite> pending = localstate::current_pending_writes(registry);
  // With nothing pending, the disposition log is not opened at all.
  if (pending.empty()) return {};
  const auto dispositions =
      localstate::open_native_dispositions_if_present(roots, chained_log::TailPolicy::cut_unacknowledged);
  if (!dispositions) return dispositions.error();
  // No disposition log present means there is nothing to settle.
  if (!*dispositions) return {};
  for (const PendingWrite& entry : pending) {
    const auto* disposition = localstate::find_disposition_by_journal_dir(**dispositions, entry.journal_dir);
    if (disposition == nullptr || !disposition_settles(entry, *disposition)) continue;
    // Each append reads the current pending list again, so a later record is built from what the
    // registry reports at that point, not from the snapshot being looped over.
    auto appended = append_registry_record(registry, entry.journal_dir, RegistryKind::dispositioned,
                                           disposition->disposition_id, now_unix_ms);
    if (!appended) return appended;
  }
  return {};
}

util::Result<void> record_write_may(const localstate::LocalContext& local, const profile::SessionBinding& binding,
                                    const std::string& binding_sha256, const std::string& journal_id,
                                    std::int64_t now_unix_ms) {
  auto registry = localstate::open_write_registry(local, now_unix_ms);
  // Any failure to open is collapsed to this code, unlike record_clean, which passes the
  // registry's error on.
  if (!registry) return codes::WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT;
  PendingWrite entry =
      localstate::make_pending_write(localstate::short_digest_id(binding.operation_id), binding, binding_sha256,
                                     journal_id, localstate::PendingOrigin::write_may, now_unix_ms);
  return register_in(local, *registry, std::move(entry), now_unix_ms);
}

util::Result<void> record_clean(const localstate::LocalContext& local, std::string_view operation_id,
                                std::int64_t now_unix_ms) {
  auto registry = localstate::open_write_registry(local, now_unix_ms);
  if (!registry) return registry.error();
  return append_registry_record(*registry, localstate::short_digest_id(operation_id), RegistryKind::clean, std::nullopt,
                                now_unix_ms);
}

}  // namespace kestrane::settlement
