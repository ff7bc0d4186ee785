#include "settlement/reconciliation.h"

#include <optional>
#include <string>
#include <utility>

#include "journal/directory_records.h"
#include "journal/journal.h"
#include "localstate/endpoint_lock.h"
#include "localstate/native_names.h"
#include "localstate/write_registry.h"
#include "settlement/write_settlement.h"

namespace kestrane::settlement {
namespace {

using localstate::PendingWrite;

// The journal folder cannot be reopened, but its own initialization says it
// belongs to a read-only operation of this folder: it never wrote.
bool is_read_only_operation(const std::string& journal_path, const std::string& journal_dir) {
  const auto init = journal::read_journal_init(journal_path);
  return init && init->meta.binding.operation_class == profile::OperationClass::read_refresh &&
         localstate::short_digest_id(init->meta.binding.operation_id) == journal_dir;
}

// Where a session on this entry's operation would work: from the entry
// itself, else from its journal, which is released at once.
std::optional<profile::Endpoint> endpoint_of(const PendingWrite& entry, const std::string& journal_path) {
  if (entry.endpoint_ipv4 && entry.endpoint_port) return profile::Endpoint{*entry.endpoint_ipv4, *entry.endpoint_port};
  const auto journal = journal::Journal::reopen(journal_path);
  if (!journal) return std::nullopt;
  return journal->meta().binding.endpoint;
}

// Whether the journal settles the entry, judged with no session able to work
// on its endpoint: `own` is the opening session's, whose lock it holds.
bool journal_settles(const PendingWrite& entry, const std::string& journal_path, const profile::Endpoint& endpoint,
                     const localstate::DataRoots& roots, const profile::Endpoint& own) {
  std::optional<localstate::EndpointLockProbe> held;
  if (endpoint != own) {
    auto probe = localstate::probe_endpoint_lock(roots, endpoint.ipv4, endpoint.port);
    if (!probe || probe->busy()) return false;
    held = std::move(*probe);
  }
  const auto journal = journal::Journal::reopen(journal_path);
  if (!journal) return false;
  const bool same_binding = !entry.binding_sha256 || *entry.binding_sha256 == journal->meta().binding_sha256;
  const journal::JournalState& state = journal->state();
  return same_binding && (state.write_may_count() == 0 || !state.fenced());
}

bool is_settled(const PendingWrite& entry, const localstate::DataRoots& roots, const profile::Endpoint& own) {
  const std::string journal_path = localstate::journal_dir_path(roots, entry.journal_dir);
  const auto endpoint = endpoint_of(entry, journal_path);
  if (!endpoint) return is_read_only_operation(journal_path, entry.journal_dir);
  return journal_settles(entry, journal_path, *endpoint, roots, own);
}

}  // namespace

util::Result<std::vector<PendingWrite>> reconcile_pending_writes(const localstate::LocalContext& local,
                                                                 const profile::SessionBinding& binding,
                                                                 std::int64_t now_unix_ms) {
  auto registry = localstate::open_write_registry(local, now_unix_ms);
  if (!registry) return registry.error();
  if (auto settled = settle_interrupted_dispositions(local, *registry, now_unix_ms); !settled) return settled.error();

  std::vector<PendingWrite> kept;
  for (PendingWrite& entry : localstate::current_pending_writes(*registry)) {
    if (!is_settled(entry, local, binding.endpoint)) {
      kept.push_back(std::move(entry));
      continue;
    }
    auto appended = append_registry_record(*registry, entry.journal_dir, localstate::RegistryKind::recovered_clean,
                                           std::nullopt, now_unix_ms);
    if (!appended) return appended.error();
  }
  return kept;
}

}  // namespace kestrane::settlement
