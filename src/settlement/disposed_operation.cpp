#include "settlement/disposed_operation.h"

#include <utility>

#include "guards/codes.h"
#include "guards/held_elsewhere.h"
#include "journal/directory_records.h"
#include "journal/journal.h"
#include "localstate/endpoint_lock.h"
#include "localstate/native_names.h"
#include "platform/directory.h"
#include "settlement/codes.h"

namespace kestrane::settlement {
namespace {

using localstate::PendingWrite;

// The lock of the endpoint, held; a session holding it means the operation is live.
util::Result<platform::FileHandle> require_endpoint_not_live(const localstate::DataRoots& roots,
                                                             const profile::Endpoint& endpoint) {
  auto probe = localstate::probe_endpoint_lock(roots, endpoint.ipv4, endpoint.port);
  if (!probe) return util::code_only(probe.error());
  if (probe->busy()) return codes::DISPOSITION_OPERATION_LIVE;
  return std::move(*probe->handle);
}

bool held_by_another(const util::ErrorCode& reopen_error) {
  return reopen_error.code == guards::codes::EXCLUSIVE_FILE_OPEN_REFUSED && guards::is_held_elsewhere(reopen_error);
}

util::ErrorCode map_journal_open_error(const util::ErrorCode& reopen_error) {
  return held_by_another(reopen_error) ? codes::DISPOSITION_OPERATION_LIVE : codes::DISPOSITION_JOURNAL_UNREADABLE;
}

// Every field of a complete entry that identifies the operation and its endpoint.
bool is_complete(const PendingWrite& pending) {
  return pending.operation_id && pending.device_id && pending.site_id && pending.endpoint_ipv4 && pending.endpoint_port;
}

DisposedOperation from_binding(const profile::SessionBinding& binding, platform::FileHandle lock) {
  DisposedOperation operation;
  operation.operation_id = binding.operation_id;
  operation.device_id = binding.device_id;
  operation.site_id = binding.site_id;
  operation.endpoint_lock = std::move(lock);
  return operation;
}

void take_journal_facts(DisposedOperation& operation, const journal::Journal& journal) {
  operation.journal_chain_head = journal.chain_head();
  operation.fence_reason = journal.state().fence_reason();
}

// A complete entry names its endpoint itself; the journal adds its facts only
// when it holds the very binding the entry was made for.
util::Result<DisposedOperation> evaluate_with_entry(const localstate::DataRoots& roots, const std::string& journal_path,
                                                    const PendingWrite& pending) {
  auto lock = require_endpoint_not_live(roots, {*pending.endpoint_ipv4, *pending.endpoint_port});
  if (!lock) return lock.error();
  DisposedOperation operation;
  operation.operation_id = *pending.operation_id;
  operation.device_id = *pending.device_id;
  operation.site_id = *pending.site_id;
  operation.journal_id = pending.journal_id;
  operation.binding_sha256 = pending.binding_sha256;
  operation.endpoint_lock = std::move(*lock);
  const auto journal = journal::Journal::reopen(journal_path);
  if (journal && pending.binding_sha256 && *pending.binding_sha256 == journal->meta().binding_sha256) {
    take_journal_facts(operation, *journal);
  }
  return operation;
}

// A journal that does not reopen, known by its initialization alone: only a
// write operation of this very folder counts. `unidentified` is the refusal otherwise.
util::Result<DisposedOperation> evaluate_by_initialization(const localstate::DataRoots& roots,
                                                           const std::string& journal_path,
                                                           std::string_view journal_dir, util::Code unidentified) {
  const auto init = journal::read_journal_init(journal_path);
  if (!init || init->meta.binding.operation_class != profile::OperationClass::single_write ||
      localstate::short_digest_id(init->meta.binding.operation_id) != journal_dir) {
    return unidentified;
  }
  auto lock = require_endpoint_not_live(roots, init->meta.binding.endpoint);
  if (!lock) return lock.error();
  DisposedOperation operation = from_binding(init->meta.binding, std::move(*lock));
  operation.journal_id = init->log_id;
  operation.binding_sha256 = init->meta.binding_sha256;
  return operation;
}

// The journal read once without the endpoint lock told which endpoint to
// lock; read again under it, it must still bind the same session, so a
// session that started in between, or a folder replaced meanwhile, is refused.
// The lock is closed on every refusal after it was taken.
util::Result<DisposedOperation> evaluate_under_lock(const localstate::DataRoots& roots, const std::string& journal_path,
                                                    const profile::SessionBinding& first_read, bool pending_present) {
  auto lock = require_endpoint_not_live(roots, first_read.endpoint);
  if (!lock) return lock.error();
  const auto journal = journal::Journal::reopen(journal_path);
  if (!journal) return map_journal_open_error(journal.error());
  if (!(journal->meta().binding == first_read)) return codes::DISPOSITION_JOURNAL_UNREADABLE;
  if (!pending_present && !journal->state().fenced()) return codes::DISPOSITION_NOTHING_TO_CLEAR;
  DisposedOperation operation = from_binding(journal->meta().binding, std::move(*lock));
  operation.journal_id = journal->journal_id();
  operation.binding_sha256 = journal->meta().binding_sha256;
  take_journal_facts(operation, *journal);
  return operation;
}

// No entry, or one that cannot name its operation: the journal folder decides.
util::Result<DisposedOperation> evaluate_from_journal(const localstate::DataRoots& roots,
                                                      const std::string& journal_path, std::string_view journal_dir,
                                                      const std::optional<PendingWrite>& pending,
                                                      bool registry_available) {
  std::optional<profile::SessionBinding> first_read;
  {
    const auto journal = journal::Journal::reopen(journal_path);
    if (journal) {
      first_read = journal->meta().binding;
    } else if (held_by_another(journal.error())) {
      return codes::DISPOSITION_OPERATION_LIVE;
    }
  }  // released, so that its files are free for the second read
  if (first_read) return evaluate_under_lock(roots, journal_path, *first_read, pending.has_value());
  if (pending) return evaluate_by_initialization(roots, journal_path, journal_dir, codes::DISPOSITION_BINDING_UNKNOWN);
  if (!platform::path_attributes_no_follow(journal_path)) return codes::DISPOSITION_OPERATION_UNKNOWN_TO_NATIVE;
  if (registry_available) return codes::DISPOSITION_JOURNAL_UNREADABLE;
  return evaluate_by_initialization(roots, journal_path, journal_dir, codes::DISPOSITION_JOURNAL_UNREADABLE);
}

}  // namespace

util::Result<DisposedOperation> evaluate_disposed_operation(const localstate::DataRoots& roots,
                                                            std::string_view journal_dir,
                                                            const std::optional<PendingWrite>& pending,
                                                            bool registry_available) {
  const std::string journal_path = localstate::journal_dir_path(roots, journal_dir);
  if (pending && is_complete(*pending)) return evaluate_with_entry(roots, journal_path, *pending);
  return evaluate_from_journal(roots, journal_path, journal_dir, pending, registry_available);
}

}  // namespace kestrane::settlement
