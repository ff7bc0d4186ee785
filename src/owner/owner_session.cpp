/*
 * Builds a session from its parts and holds and closes its one PLC socket. Members are initialized
 * in declaration order, so the journal is in place before its binding's operation class picks the
 * grammar.
 */
#include "owner/owner_session.h"

#include <utility>

#include "exchange/plc_socket.h"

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

void OwnerSession::hold_connected_socket(platform::Socket socket) {
  socket_.emplace(std::move(socket));
  // The flag stays true after the socket is closed.
  socket_opened_ = true;
}

// The socket is taken out and socket_closed_ set before the native close runs, so any later call
// returns none.
std::optional<exchange::CloseFacts> OwnerSession::close_owned_socket() {
  if (!socket_) return std::nullopt;
  platform::Socket socket = std::move(socket_->socket);
  socket_.reset();
  socket_closed_ = true;
  exchange::CloseFacts facts = exchange::close_plc_socket(std::move(socket));
  if (!facts.released_confirmed) quarantined_resource_ids_.push_back(facts.resource_identifier);
  return facts;
}

}  // namespace kestrane::owner
