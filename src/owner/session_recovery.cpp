// Opening a session over the journal that an earlier owner process left: the
// same manifest, the same endpoint, and the journal as evidence only.

#include <utility>

#include "localstate/native_names.h"
#include "owner/codes.h"
#include "owner/endpoint_lock.h"
#include "owner/owner_session.h"

namespace kestrane::owner {

util::Result<OwnerSession> OwnerSession::recover_existing(localstate::LocalContext context,
                                                          const profile::SessionBinding& binding,
                                                          std::string_view manifest_sha256) {
  auto lock = lock_endpoint(context, binding);
  if (!lock) return lock.error();
  // This process holds the endpoint's lock: no other owner of the operation
  // is appending, so a tail its journal ends in was never acknowledged.
  auto journal = journal::Journal::reopen(localstate::operation_journal_dir(context, binding.operation_id),
                                          chained_log::TailPolicy::cut_unacknowledged);
  if (!journal) return util::code_only(journal.error());
  // Every field of the manifest, and the pin, as the journal keeps them.
  if (!(journal->meta().binding == binding) || journal->meta().binding_sha256 != manifest_sha256) {
    return codes::RECOVERY_FULL_BINDING_MISMATCH;
  }
  if (auto cut = journal->cut_unacknowledged_tail(); !cut) return util::code_only(cut.error());
  return OwnerSession(Parts{std::move(context), std::move(*journal), std::move(*lock), std::nullopt, std::nullopt,
                            kKeyTrustExpired, true});
}

}  // namespace kestrane::owner
