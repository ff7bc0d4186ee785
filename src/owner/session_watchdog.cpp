// Keeping a session inside its window, stopping it, reporting it and letting
// it go.

#include "owner/codes.h"
#include "owner/owner_session.h"
#include "platform/clock.h"

namespace kestrane::owner {
namespace {

// Whole microseconds to the deadline while the present lies within the window.
util::JsonValue budget_remaining_us(const std::optional<DeadlineWindow>& window) {
  // Recovered sessions carry no window, so they report null, as does a present that lies outside
  // the window.
  if (!window) return util::JsonValue(nullptr);
  const auto rest = remaining_window(*window, platform::monotonic_now()).remaining;
  if (!rest) return util::JsonValue(nullptr);
  return util::JsonValue(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(*rest).count()));
}

// The class of the binding whose grammar the session follows.
std::string_view operation_class_name(const profile::GrammarState& grammar) {
  const auto operation_class =
      grammar.single_write ? profile::OperationClass::single_write : profile::OperationClass::read_refresh;
  return profile::json_enum_names(operation_class)[static_cast<std::size_t>(operation_class)];
}

}  // namespace

// Acts at most once: it returns early after expiry, after the socket has closed, or when there is
// no window. It expires when the present lies outside the window or the time left is at most the
// reserve; with the 25 ms default, 26 ms left returns and 25 ms left expires. A socket that is
// still owned is cleaned up; otherwise the journal is fenced.
void OwnerSession::watch_deadline() {
  if (socket_closed_ || deadline_expired_ || !deadline_window_) return;
  const auto rest = remaining_window(*deadline_window_, platform::monotonic_now()).remaining;
  if (rest && *rest > deadline_window_->reserve) return;
  deadline_expired_ = true;
  if (owns_socket()) {
    (void)cleanup_local(kIdleOriginalDeadline);
  } else {
    (void)journal_.fence(codes::ORIGINAL_LOCAL_DEADLINE_EXPIRED.text());
  }
}

std::optional<std::chrono::nanoseconds> OwnerSession::remaining_before_reserve() const {
  if (deadline_expired_ || socket_closed_ || !deadline_window_) return std::nullopt;
  const auto rest = remaining_window(*deadline_window_, platform::monotonic_now()).remaining;
  // Uses the same threshold as watch_deadline but has no side effects: with the default reserve,
  // 100 ms left gives 75 ms and 25 ms left gives none.
  if (!rest || *rest <= deadline_window_->reserve) return std::nullopt;
  return *rest - deadline_window_->reserve;
}

void OwnerSession::fence(std::string_view reason) {
  // The socket is closed before the journal is fenced, and the close is recorded under the same
  // reason only when one happened.
  const std::optional<exchange::CloseFacts> closed = close_owned_socket();
  (void)journal_.fence(reason);
  if (closed) record_local_close(*closed, reason);
}

util::JsonValue OwnerSession::status() const {
  const journal::JournalSummary summary = journal_.summary();
  util::JsonObject status;
  status.insert_or_assign("journal", summary.to_value());
  status.insert_or_assign("operation_class", util::JsonValue(operation_class_name(grammar_)));
  // Needs both time left beyond the reserve and the journal's own admission flag.
  status.insert_or_assign("execution_admission_allowed",
                          util::JsonValue(remaining_before_reserve() && summary.execution_admission_allowed));
  status.insert_or_assign("local_deadline_exhausted", util::JsonValue(deadline_expired_));
  status.insert_or_assign("native_socket_owned", util::JsonValue(owns_socket()));
  status.insert_or_assign("budget_remaining_us", budget_remaining_us(deadline_window_));
  status.insert_or_assign("physical_plc_verified", util::JsonValue(false));
  status.insert_or_assign("control_eligible", util::JsonValue(false));
  return util::JsonValue(std::move(status));
}

void drop_owner_session(OwnerSession session) {
  // Takes the session by value, so it is destroyed here, after the socket cleanup.
  if (session.owns_socket()) (void)session.cleanup_local(kOwnerDrop);
  // The session's members go in reverse order of declaration: the endpoint's
  // lock last.
}

}  // namespace kestrane::owner
