#include "owner/owner_session.h"

#include <utility>

namespace kestrane::owner {

OwnerSession::OwnerSession(Parts parts)
    : endpoint_lock_(std::move(parts.endpoint_lock)),
      context_(std::move(parts.context)),
      journal_(std::move(parts.journal)),
      deadline_window_(parts.deadline_window),
      grammar_(profile::GrammarState::for_operation(journal_.meta().binding.operation_class)),
      confirmed_write_(parts.confirmed_write),
      key_trust_not_after_unix_(parts.key_trust_not_after_unix),
      socket_closed_(parts.socket_closed) {}

}  // namespace kestrane::owner
