// The two read-only views of a journal: what it knows of one step, and how it
// stands as a whole.

#include "journal/codes.h"
#include "journal/journal.h"
#include "util/hex.h"

namespace kestrane::journal {
namespace {

// The order decides the result. A fenced journal is unknown_fenced even with a may step lacking a
// receipt, and a may step without a receipt outranks everything but the fence. Rejects are kept
// apart from steps, so a journal holding only rejects is still initialized_no_effect.
JournalStatus classify(const JournalState& state) {
  if (state.fenced()) return JournalStatus::unknown_fenced;
  if (state.any_step([](const StepEntry& step) { return step.may && !step.receipt; })) {
    return JournalStatus::may_dispatched_unresolved;
  }
  if (state.steps().empty()) return JournalStatus::initialized_no_effect;
  if (state.has_step_without_receipt()) return JournalStatus::intent_committed_no_effect;
  return JournalStatus::receipts_committed;
}

}  // namespace

// Errors from reading the bytes, for bound or strictness, are returned as the outcome. Bytes that
// read become a ParsedStep and go to the other overload.
RequeryOutcome Journal::requery_step(util::ByteView step_bytes) const {
  auto step = ParsedStep::read(step_bytes);
  if (!step) return RequeryOutcome{step.error()};
  return requery_step(*step);
}

// Checks run in this order: the step's own shape, its binding to this journal, the reject list,
// then the step list. A request for another operation or epoch is therefore a conflict, never
// Absent.
RequeryOutcome Journal::requery_step(const ParsedStep& step) const {
  using Outcome = RequeryOutcome;
  const StepRequest& request = step.request();
  if (auto valid = validate_step(request); !valid) return Outcome{valid.error()};
  const JournalMeta& bound = meta();
  if (request.binding_sha256 != bound.binding_sha256 || request.operation_id != bound.binding.operation_id ||
      request.epoch != bound.binding.epoch) {
    return Outcome{codes::QUERY_SESSION_BINDING_CONFLICT};
  }
  // A rejected io_id answers Rejected only when the SHA-256 of these exact bytes matches the
  // digest kept with the reject. Any other request under that id is a conflict.
  if (const RejectEntry* entry = state_.find_reject(request.io_id)) {
    if (util::sha256_hex(step.bytes()) != entry->request_sha256) {
      return Outcome{codes::QUERY_IMMUTABLE_REQUEST_CONFLICT};
    }
    return Outcome{Outcome::Rejected{*entry}};
  }
  const StepEntry* filed = state_.find_step(request.io_id);
  if (filed == nullptr) return Outcome{Outcome::Absent{}};
  // Both the parsed request and the exact original bytes must match what was filed, so a differing
  // request under a filed io_id is a conflict.
  if (filed->request != request || filed->original_step != step.bytes()) {
    return Outcome{codes::QUERY_IMMUTABLE_REQUEST_CONFLICT};
  }
  // A completed record wins over the may flag. A may without a record means the step may have
  // reached the PLC; no may means only its intent was filed.
  if (auto record = filed->completed_record()) return Outcome{Outcome::Complete{std::move(*record)}};
  if (filed->may) return Outcome{Outcome::MayUnknown{}};
  return Outcome{Outcome::IntentOnly{}};
}

// Members are given by position, so they must follow JournalSummary's declaration order. Several
// are uint64 or bool, so a reordering would compile and silently swap their values.
JournalSummary Journal::summary() const {
  return JournalSummary{classify(state_),
                        journal_id(),
                        meta().binding_sha256,
                        state_.fenced(),
                        state_.fence_reason(),
                        reopened_,
                        !reopened_ && !state_.execution_ended(),
                        record_count(),
                        chain_head(),
                        state_.steps().size(),
                        state_.rejects().size(),
                        state_.local_cleanups().size()};
}

// The status is written as its upper-case name from the names table, and an absent fence_reason as
// JSON null.
util::JsonValue JournalSummary::to_value() const {
  util::JsonObject object;
  object.insert_or_assign("status", util::JsonValue(journal_status_name(status)));
  object.insert_or_assign("journal_id", util::JsonValue(journal_id));
  object.insert_or_assign("binding_sha256", util::JsonValue(binding_sha256));
  object.insert_or_assign("fenced", util::JsonValue(fenced));
  object.insert_or_assign("fence_reason", fence_reason ? util::JsonValue(*fence_reason) : util::JsonValue(nullptr));
  object.insert_or_assign("reopened", util::JsonValue(reopened));
  object.insert_or_assign("execution_admission_allowed", util::JsonValue(execution_admission_allowed));
  object.insert_or_assign("record_count", util::JsonValue(record_count));
  object.insert_or_assign("chain_head", util::JsonValue(chain_head));
  object.insert_or_assign("step_count", util::JsonValue(step_count));
  object.insert_or_assign("rejected_count", util::JsonValue(rejected_count));
  object.insert_or_assign("local_cleanup_count", util::JsonValue(local_cleanup_count));
  return util::JsonValue(std::move(object));
}

}  // namespace kestrane::journal
