/*
 * Maps the outcome variants reported by a session or its journal onto the builders in
 * result_documents. For execute_step every alternative gets a document, and the owner status is
 * read from the session while the document is built. For query_exact the owner arrives already
 * taken. Any alternative the if-constexpr chain does not match is handed back as the Result
 * itself, carrying the requery's failure.
 */
#include "worker/step_answers.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "worker/result_documents.h"

namespace kestrane::worker {

util::JsonValue execute_result(const ExecuteOutcome& outcome, const LoopSession& session) {
  return std::visit(
      [&session](const auto& value) -> util::JsonValue {
        using Outcome = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Outcome, ExecuteOutcome::Completed>) {
          return receipt_result(value.receipt, session.status());
        } else if constexpr (std::is_same_v<Outcome, ExecuteOutcome::Rejected>) {
          return rejected_result(value.entry.to_value(), session.status());
        } else if constexpr (std::is_same_v<Outcome, ExecuteOutcome::AlreadyClosed>) {
          return already_closed_result(value.cleanup_receipt, session.status());
        } else {
          // This branch covers every remaining alternative, which carries a code. Its text and the
          // session's uncommitted evidence go into the unresolved document.
          return unresolved_result(value.code.text(), session.status(), session.uncommitted_evidence());
        }
      },
      outcome.value);
}

util::Result<util::JsonValue> query_result(const journal::RequeryOutcome& outcome, util::JsonValue owner) {
  using Requery = journal::RequeryOutcome;
  return std::visit(
      [&owner](const auto& value) -> util::Result<util::JsonValue> {
        using Outcome = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Outcome, Requery::Complete>) {
          // owner is moved in every branch, but only one branch runs per call, so it is moved only
          // once.
          return receipt_result(value.record.receipt, std::move(owner));
        } else if constexpr (std::is_same_v<Outcome, Requery::Rejected>) {
          return rejected_result(value.entry.to_value(), std::move(owner));
        } else if constexpr (std::is_same_v<Outcome, Requery::MayUnknown>) {
          return journal_state_result(JournalStepState::may_unknown, std::move(owner));
        } else if constexpr (std::is_same_v<Outcome, Requery::IntentOnly>) {
          return journal_state_result(JournalStepState::intent_only, std::move(owner));
        } else if constexpr (std::is_same_v<Outcome, Requery::Absent>) {
          return journal_state_result(JournalStepState::absent, std::move(owner));
        } else {
          return value;
        }
      },
      outcome.value);
}

}  // namespace kestrane::worker
