#include "localstate/registry_rebuild.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "chained_log/directory_probe.h"
#include "chained_log/format.h"
#include "chained_log/reparse.h"
#include "guards/codes.h"
#include "guards/held_elsewhere.h"
#include "guards/not_found.h"
#include "journal/directory_records.h"
#include "journal/journal.h"
#include "localstate/codes.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "localstate/native_queries.h"
#include "platform/directory.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::localstate {
namespace {

using MaybePending = std::optional<PendingWrite>;

// Whether the journal's events.log may hold an event: anything but a missing
// name or an empty plain file, looked at without following a link.
bool may_hold_events(const std::string& events_path) {
  const auto info = platform::path_attributes_no_follow(events_path);
  if (!info) return !guards::is_not_found(info.error());
  if (!chained_log::is_plain_file(*info)) return true;
  // An open for attributes only never conflicts with a holder of the file.
  const auto file = platform::open_file(events_path, platform::Access::none,
                                        platform::Share::read | platform::Share::write | platform::Share::deletion,
                                        platform::Disposition::open_existing, platform::OpenFlags::open_reparse_point);
  if (!file) return true;
  const auto details = platform::file_information(*file);
  return !details || details->size != 0;
}

// A reopened journal is pending when it holds a write may and is fenced:
// reopening fences whatever write effect or close it cannot show confirmed.
MaybePending pending_of_reopened(const journal::Journal& journal, const std::string& name, std::int64_t now_unix_ms) {
  const journal::JournalState& state = journal.state();
  if (state.write_may_count() == 0 || !state.fenced()) return std::nullopt;
  const journal::JournalMeta& meta = journal.meta();
  return make_pending_write(name, meta.binding, meta.binding_sha256, journal.journal_id(), PendingOrigin::rebuilt,
                            now_unix_ms);
}

// A journal folder that did not reopen is judged by what can still be read
// of it: its events.log, then its initialization record.
util::Result<MaybePending> pending_of_unopened(const std::string& path, const std::string& name,
                                               const util::ErrorCode& reopen_error, std::int64_t now_unix_ms) {
  if (!may_hold_events(util::join_path(path, chained_log::kEventsName))) return MaybePending();
  if (reopen_error.code == guards::codes::EXCLUSIVE_FILE_OPEN_REFUSED && guards::is_held_elsewhere(reopen_error)) {
    return codes::WRITE_REGISTRY_REBUILD_BUSY;
  }
  const auto init = journal::read_journal_init(path);
  if (!init || short_digest_id(init->meta.binding.operation_id) != name) {
    return MaybePending(make_unreadable_pending_write(name, now_unix_ms));
  }
  const profile::SessionBinding& binding = init->meta.binding;
  if (binding.operation_class == profile::OperationClass::read_refresh) return MaybePending();
  return MaybePending(make_pending_write(name, binding, init->meta.binding_sha256, init->log_id,
                                         PendingOrigin::rebuilt_unreadable, now_unix_ms));
}

util::Result<MaybePending> examine_journal_folder(const std::string& ops, const std::string& name,
                                                  const std::optional<DispositionsLog>& dispositions,
                                                  std::int64_t now_unix_ms) {
  const std::string path = util::join_path(ops, name);
  const auto info = platform::path_attributes_no_follow(path);
  if (!info) return MaybePending(make_unreadable_pending_write(name, now_unix_ms));
  if (!chained_log::is_plain_directory(*info)) return MaybePending();
  if (dispositions && find_disposition_by_journal_dir(*dispositions, name) != nullptr) return MaybePending();
  const auto journal = journal::Journal::reopen(path);
  if (journal) return pending_of_reopened(*journal, name, now_unix_ms);
  return pending_of_unopened(path, name, journal.error(), now_unix_ms);
}

}  // namespace

util::Result<std::vector<PendingWrite>> rebuild_write_registry(const DataRoots& roots, std::int64_t now_unix_ms) {
  const std::string ops = native_member_path(roots, kOpsMember);
  const auto presence = chained_log::probe_log_directory(ops);
  if (!presence) return presence.error();
  if (*presence == chained_log::DirectoryPresence::absent) return std::vector<PendingWrite>();
  // Held until the rebuild ends, so no disposition is recorded meanwhile.
  const auto dispositions = open_native_dispositions_if_present(roots, chained_log::TailPolicy::cut_unacknowledged);
  if (!dispositions) return dispositions.error();
  auto names = platform::list_directory(ops);
  if (!names) return util::ErrorCode(codes::OPS_INVENTORY_FAILED, names.error().os_error);
  std::sort(names->begin(), names->end());

  std::vector<PendingWrite> pending;
  for (const std::string& name : *names) {
    // Only a name of 32 lower-case hex characters can be an operation's journal folder.
    if (!util::is_lower_hex_id(name)) continue;
    auto entry = examine_journal_folder(ops, name, *dispositions, now_unix_ms);
    if (!entry) return entry.error();
    if (!*entry) continue;
    pending.push_back(std::move(**entry));
    if (pending.size() > kMaxRebuiltPendingWrites) return codes::WRITE_REGISTRY_REBUILD_TOO_MANY;
  }
  return pending;
}

}  // namespace kestrane::localstate
