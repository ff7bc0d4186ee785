/*
 * Opens the write registry. It creates the registry from a rebuild of the operation journals when
 * the folder is missing, and appends a rebuilt record when the registry holds none. Both paths
 * build that record through rebuilt_record: kind rebuilt, an empty journal folder, no disposition,
 * and the pending list the rebuild found.
 */
#include "localstate/write_registry.h"

#include <utility>

#include "chained_log/directory_probe.h"
#include "chained_log/segmented_queries.h"
#include "localstate/registry_rebuild.h"
#include "localstate/stored_time.h"

namespace kestrane::localstate {
namespace {

util::Result<RegistryRecord> rebuilt_record(const DataRoots& roots, std::int64_t now_unix_ms) {
  auto pending = rebuild_write_registry(roots, now_unix_ms);
  if (!pending) return pending.error();
  // A negative clock reading is stored as 0.
  return RegistryRecord{RegistryKind::rebuilt, "", std::nullopt, stored_unix_ms(now_unix_ms), std::move(*pending)};
}

util::Result<WriteRegistryLog> open_or_rebuild(const DataRoots& roots, std::int64_t now_unix_ms) {
  const auto presence = chained_log::probe_log_directory(native_member_path(roots, kWriteRegistryMember));
  if (!presence) return presence.error();
  // An existing registry is opened with any unacknowledged tail cut and is not rebuilt.
  if (*presence == chained_log::DirectoryPresence::present)
    return open_native_write_registry(roots, chained_log::TailPolicy::cut_unacknowledged);
  // The rebuild runs before the create, so a failed rebuild leaves no registry folder behind.
  auto first = rebuilt_record(roots, now_unix_ms);
  if (!first) return first.error();
  return create_native_write_registry(roots, std::move(*first));
}

}  // namespace

std::vector<PendingWrite> current_pending_writes(const WriteRegistryLog& registry) {
  const RegistryRecord* newest = chained_log::last_record(registry);
  // Returns a copy, so the caller's list stays valid after the log changes.
  return newest == nullptr ? std::vector<PendingWrite>() : newest->pending;
}

util::Result<WriteRegistryLog> open_write_registry(const DataRoots& roots, std::int64_t now_unix_ms) {
  auto registry = open_or_rebuild(roots, now_unix_ms);
  if (!registry) return registry.error();
  // Counts the records of earlier segments too: only a log that never held one is filled.
  if (chained_log::log_head(*registry).seq == 0) {
    // The rebuild runs while the opened registry is still held, so no other process can append
    // between the empty check and this record.
    auto first = rebuilt_record(roots, now_unix_ms);
    if (!first) return first.error();
    if (auto appended = registry->append(std::move(*first)); !appended) return appended.error();
  }
  return registry;
}

}  // namespace kestrane::localstate
