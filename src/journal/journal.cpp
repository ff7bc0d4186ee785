/*
 * Journal's write paths. Each public call builds an event and hands JournalState a rule that
 * applies it together with a commit, and the commit appends the event to the chained log. The
 * state runs the commit only after its rules admit the event, so apply_appended can tell a
 * refusal, where the commit never ran, from a failed append, where it ran and failed. A refusal is
 * answered with an on-disk fence, and a failed append with an in-memory fence. create validates
 * the binding before any log is made, and a reopened journal refuses every append.
 */
#include "journal/journal.h"

#include <utility>

#include "guards/exclusive_file.h"
#include "journal/bounds.h"
#include "journal/codes.h"
#include "profile/manifest_validation.h"
#include "util/hex.h"
#include "util/text_forms.h"

namespace kestrane::journal {
namespace {

Event fence_event(std::string_view reason) { return Event{Event::Fence{std::string(reason)}}; }

}  // namespace

util::Result<Journal> Journal::create(std::string_view dir, std::string journal_id,
                                      const profile::SessionBinding& binding, std::string binding_sha256) {
  // The binding is checked before the log is created, so an invalid one never gets a journal log.
  if (auto valid = profile::validate_owner_manifest(binding); !valid) return valid.error();
  JournalState state(BindingIdentity{binding_sha256, binding.operation_id, binding.epoch});
  auto log = chained_log::create_journal_log<Event, JournalMeta>(dir, kJournalSchema, std::move(journal_id),
                                                                 JournalMeta{binding, std::move(binding_sha256)},
                                                                 kJournalRecordCapacity);
  if (!log) return log.error();
  // This directory handle is held only by created journals, and it is where may-marker files are
  // made later.
  auto folder = guards::hold_folder_for_creates(dir);
  if (!folder) return folder.error();
  return Journal(std::move(*log), std::move(state), std::move(*folder), false);
}

util::Result<void> Journal::append_event(const Event& event) {
  return append_applied(event, [&](const JournalState::Commit& commit) { return state_.apply_event(event, commit); });
}

util::Result<void> Journal::append_applied(const Event& event, const ApplyRules& apply) {
  // This is checked before the rules run, so a reopened journal neither appends an event nor
  // changes its state here.
  if (reopened_) return codes::REOPENED_JOURNAL_RETAINED_ONLY;
  util::Result<void> result;
  if (apply_appended(event, result, apply) == Applied::refused_by_rules) {
    // The refused event is never written; a fence stands in its place, with
    // this reason whatever the refusal or an earlier fence was.
    state_.fence(codes::JOURNAL_STATE_RULE_REFUSED.text());
    (void)journal_fence(codes::JOURNAL_STATE_RULE_REFUSED.text());
  }
  return result;
}

// Only the first fence event says anything: the state stays fenced with its
// reason whatever follows. A further one would only use up the journal's
// room, and requests that keep fencing a session must not fill its journal.
util::Result<void> Journal::journal_fence(std::string_view reason) {
  if (state_.fence_journaled()) return {};
  util::Result<void> result;
  const Event fence = fence_event(reason);
  (void)apply_appended(fence, result,
                       [&](const JournalState::Commit& commit) { return state_.apply_event(fence, commit); });
  return result;
}

Journal::Applied Journal::apply_appended(const Event& event, util::Result<void>& result, const ApplyRules& apply) {
  bool admitted = false;
  // The state calls this commit only when its rules admit the event. So `admitted` records whether
  // the rules passed, apart from whether the append then succeeded.
  result = apply([&] {
    admitted = true;
    return log_.append(event);
  });
  if (result) return Applied::done;
  // Example: a May for an unknown io_id is refused before the commit, so `admitted` stays false
  // and append_applied writes a fence. A disk error inside log_.append leaves `admitted` true and
  // is handled below.
  if (!admitted) return Applied::refused_by_rules;
  // The log has poisoned itself; whether the event is on disk is unknown.
  state_.fence(codes::PERSISTENCE_OR_STATE_COMMIT_UNCERTAIN.text());
  return Applied::append_failed;
}

util::Result<AdmitOutcome> Journal::admit_step(const ParsedStep& step) {
  if (reopened_) return codes::REOPENED_JOURNAL_NO_NEW_EFFECTS;
  // Answering here keeps a fenced state away from the rules, which would refuse the intent and
  // append a fence event if none is on disk yet.
  if (state_.execution_ended()) return codes::JOURNAL_FENCED_OR_EXECUTION_ENDED;
  const StepRequest& request = step.request();
  if (const StepEntry* filed = state_.find_step(request.io_id)) {
    // For the same io_id the bytes must match exactly. A resend of identical bytes gets the stored
    // record back only once the step is complete, and it is never run again.
    if (filed->original_step != step.bytes()) return codes::IMMUTABLE_REQUEST_ID_CONFLICT;
    auto record = filed->completed_record();
    if (!record) return codes::EXISTING_INCOMPLETE_STEP_NO_REEXECUTION;
    return AdmitOutcome{AdmitOutcome::Completed{std::move(*record)}};
  }
  // An io_id already held by a policy reject has no step, so it reaches this point. The rules then
  // refuse the intent, and append_applied fences the journal.
  const Event intent{Event::Intent{request, util::encode_hex_lower(step.bytes())}};
  if (auto appended =
          append_applied(intent, [&](const JournalState::Commit& commit) { return state_.apply_intent(step, commit); });
      !appended) {
    return appended.error();
  }
  // An applied intent always files its step.
  return AdmitOutcome{AdmitOutcome::Admitted{state_.find_step(request.io_id)->original_step_sha256}};
}

util::Result<void> Journal::record_observation(std::string_view io_id, exchange::Observation observation) {
  return append_event(Event{Event::Observation{std::string(io_id), std::move(observation)}});
}

util::Result<StepRecord> Journal::commit_receipt(std::string_view io_id, util::ByteView receipt) {
  const Event event{Event::Receipt{std::string(io_id), util::encode_hex_lower(receipt)}};
  if (auto appended = append_applied(
          event, [&](const JournalState::Commit& commit) { return state_.apply_receipt(io_id, receipt, commit); });
      !appended) {
    return appended.error();
  }
  // file_receipt takes a receipt only after an observation, so a successful append leaves the step
  // complete. The mismatch code covers a state that disagrees.
  const StepEntry* step = state_.find_step(io_id);
  auto record = step == nullptr ? std::nullopt : step->completed_record();
  if (!record) return codes::RECEIPT_COMMIT_INTERNAL_MISMATCH;
  return std::move(*record);
}

util::Result<RejectEntry> Journal::record_policy_reject(std::string_view io_id, std::uint64_t sequence,
                                                        util::ByteView step_bytes, std::string_view code, bool fenced) {
  // The rules refuse a reject whose code is not an identifier, and that refusal would fence the
  // journal. Substituting POLICY_REJECTED keeps the reject recordable.
  const std::string_view filed_code = util::is_identifier(code) ? code : codes::POLICY_REJECTED.text();
  Event event{
      Event::PolicyReject{std::string(io_id), sequence, util::sha256_hex(step_bytes), std::string(filed_code), fenced}};
  if (auto appended = append_event(event); !appended) return appended.error();
  const RejectEntry* entry = state_.find_reject(io_id);
  if (entry == nullptr) return codes::POLICY_REJECT_INTERNAL_MISMATCH;
  return *entry;
}

util::Result<void> Journal::fence(std::string_view reason) {
  // The fence rule refuses a reason that is not an identifier, so such a reason is replaced before
  // the state keeps it.
  const std::string_view kept = util::is_identifier(reason) ? reason : codes::INVALID_FENCE_REASON.text();
  // The in-memory fence comes first, so the state ends up fenced even for a reopened journal or a
  // failed append.
  state_.fence(kept);
  if (reopened_) return codes::REOPENED_FENCE_OBSERVATION_ONLY;
  return journal_fence(kept);
}

}  // namespace kestrane::journal
