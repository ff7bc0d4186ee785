// One step of an operation: answered from the journal when the journal holds
// it, else admitted in sequence, gated, and journaled in a fixed order around
// the one native action (intent, may marker and event, observation, a fence
// when the outcome is not clean, receipt). Nothing written is undone, and a
// step that may have reached the PLC is never run again.

#include <utility>

#include "exchange/frame_exchange.h"
#include "journal/codes.h"
#include "journal/exchange_receipt.h"
#include "owner/codes.h"
#include "owner/native_step.h"
#include "owner/owner_session.h"
#include "owner/step_gate.h"
#include "platform/clock.h"
#include "profile/codes.h"
#include "profile/frame_kind.h"
#include "settlement/write_settlement.h"
#include "util/hex.h"
#include "util/json_writer.h"

namespace kestrane::owner {
namespace {

using journal::StepAction;

// A journal holds at most 64 steps and refusals together, and room for the
// events that end its last step and its cleanup.
constexpr std::size_t kMaxAdmittedEntries = 63;
// admit_new_step fences once the journal already holds more records than this.
constexpr std::uint64_t kMaxRecordsBeforeStep = 392;

bool is_write(const std::optional<profile::CheckedFrame>& checked) {
  return checked && profile::is_write_kind(checked->kind);
}

// Zero outside the window; partial microseconds are dropped.
std::uint64_t budget_remaining_us(const DeadlineWindow& window) {
  const auto rest = remaining_window(window, platform::monotonic_now()).remaining;
  if (!rest) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(*rest).count());
}

// Flags the receipt as held only in this process and not confirmed durable.
util::JsonValue evidence_of(const util::Bytes& receipt) {
  util::JsonObject evidence;
  evidence.insert_or_assign("original_receipt_hex", util::JsonValue(util::encode_hex_lower(receipt)));
  evidence.insert_or_assign("original_receipt_sha256", util::JsonValue(util::sha256_hex(receipt)));
  evidence.insert_or_assign("durable_receipt_confirmed", util::JsonValue(false));
  evidence.insert_or_assign("preserved_in_current_process_only", util::JsonValue(true));
  return util::JsonValue(std::move(evidence));
}

}  // namespace

// Present only between building a receipt and committing it. After a failed observation write or
// receipt commit it stays, so the evidence remains available.
std::optional<util::JsonValue> OwnerSession::uncommitted_evidence() const {
  if (!uncommitted_receipt_) return std::nullopt;
  return evidence_of(*uncommitted_receipt_);
}

std::string_view unresolved_reason(const std::optional<std::string>& fault) {
  if (fault) return *fault;
  return codes::NATIVE_STEP_UNRESOLVED.text();
}

// Both times are whole microseconds since the window's start, read just before and just after the
// action.
struct OwnerSession::NativeResult {
  exchange::Observation observation;
  std::optional<profile::GrammarCloseStatus> close_status;  // a close step's, taken when it began
  std::uint64_t before_us = 0;
  std::uint64_t after_us = 0;
};

// Watches the deadline first, so an expired window is cleaned up or fenced before the request is
// looked at. A step the journal already finished or rejected is answered from its record. One with
// an intent or a may marker but no result is refused rather than run again. Only new steps go on
// to admission, the gate and execution.
util::Result<StepOutcome> OwnerSession::execute_step(util::ByteView step_bytes) {
  watch_deadline();
  // Read once: the journal's answer, its intent and the receipt all take the request read here.
  const auto step = journal::ParsedStep::read(step_bytes);
  // A parse failure is carried as the outcome's error, so the error branch below handles it.
  journal::RequeryOutcome known = step ? journal_.requery_step(*step) : journal::RequeryOutcome{step.error()};
  if (auto* complete = std::get_if<journal::RequeryOutcome::Complete>(&known.value)) {
    return StepOutcome{StepOutcome::Completed{std::move(complete->record)}};
  }
  if (auto* rejected = std::get_if<journal::RequeryOutcome::Rejected>(&known.value)) {
    return StepOutcome{StepOutcome::Rejected{std::move(rejected->entry)}};
  }
  if (std::holds_alternative<journal::RequeryOutcome::MayUnknown>(known.value) ||
      std::holds_alternative<journal::RequeryOutcome::IntentOnly>(known.value)) {
    return codes::RETAINED_UNRESOLVED_NO_SECOND_EFFECT;
  }
  if (const auto* error = std::get_if<util::ErrorCode>(&known.value)) {
    // Only the two conflict codes fence the session; other errors return without touching it.
    if (error->code == journal::codes::QUERY_SESSION_BINDING_CONFLICT ||
        error->code == journal::codes::QUERY_IMMUTABLE_REQUEST_CONFLICT) {
      fence(error->code.text());
    }
    return util::code_only(*error);
  }

  const journal::StepRequest& request = step->request();
  // Recovered sessions have no window and admit no new step.
  if (!deadline_window_) return codes::REOPENED_NO_EFFECT_ADMISSION;
  // A close after cleanup or after a fence is answered with the stored cleanup receipt, and a
  // socket that is still owned is closed first.
  if (request.action == StepAction::close && (cleanup_record_bytes_ || journal_.state().fenced())) {
    if (owns_socket()) fence(codes::CLOSE_AFTER_FENCE.text());
    return StepOutcome{StepOutcome::CleanupReceipt{stored_cleanup_receipt()}};
  }
  if (auto admitted = admit_new_step(request); !admitted) return admitted.error();
  std::optional<profile::CheckedFrame> checked;
  if (const auto refusal = gate_step(request, *this, *deadline_window_, checked)) {
    return reject_step(request, step_bytes, refusal->code, refusal->fence);
  }
  return run_admitted_step(*step, checked);
}

// Checks run in order: journal admission, the window, capacity, then sequence. Capacity counts
// steps and refusals together, so 63 entries pass and 64 fence. A wrong sequence number, or any
// earlier step still without a receipt, fences too.
util::Result<void> OwnerSession::admit_new_step(const journal::StepRequest& request) {
  if (!journal_.summary().execution_admission_allowed) return journal::codes::JOURNAL_FENCED_OR_EXECUTION_ENDED;
  // Only requires the present to lie within the window; the reserve is not subtracted here.
  if (deadline_expired_ || !remaining_window(*deadline_window_, platform::monotonic_now()).remaining) {
    return codes::ORIGINAL_LOCAL_DEADLINE_EXPIRED;
  }
  const journal::JournalState& state = journal_.state();
  if (state.steps().size() + state.rejects().size() > kMaxAdmittedEntries ||
      journal_.record_count() > kMaxRecordsBeforeStep) {
    fence(codes::JOURNAL_STEP_CAPACITY_REACHED.text());
    return codes::JOURNAL_STEP_CAPACITY_REACHED;
  }
  if (request.sequence != state.next_sequence() || journal_.has_step_without_receipt()) {
    fence(codes::OPERATION_SEQUENCE_MISMATCH.text());
    return codes::OPERATION_SEQUENCE_MISMATCH;
  }
  return {};
}

util::Result<StepOutcome> OwnerSession::run_admitted_step(const journal::ParsedStep& step,
                                                          const std::optional<profile::CheckedFrame>& checked) {
  const journal::StepRequest& request = step.request();
  // A write's may is registered with settlement before the journal's intent; if that fails, the
  // step is refused and the session fenced.
  if (is_write(checked)) {
    auto registered = settlement::record_write_may(context_, binding(), binding_sha256(), journal_.journal_id(),
                                                   wall_clock_unix_ms());
    if (!registered) return reject_step(request, step.bytes(), registered.error().code, true);
  }
  auto admitted = journal_.admit_step(step);
  if (!admitted) return util::code_only(admitted.error());
  // The journal can report the step as already complete at admission; its record is then returned
  // and nothing runs.
  if (auto* complete = std::get_if<journal::AdmitOutcome::Completed>(&admitted->value)) {
    return StepOutcome{StepOutcome::Completed{std::move(complete->record)}};
  }
  const std::string step_sha256 =
      std::move(std::get<journal::AdmitOutcome::Admitted>(admitted->value).original_step_sha256);
  // The may marker is written before the native action, so the journal holds it whatever the
  // action does.
  if (auto may = journal_.record_may(request.io_id); !may) return util::code_only(may.error());

  NativeResult result = run_native_action(request, checked);
  journal::ReceiptSession receipt_session;
  receipt_session.journal_id = journal_.journal_id();
  receipt_session.binding_sha256 = binding_sha256();
  receipt_session.site_policy_sha256 = binding().site_policy.sha256;
  receipt_session.process_id = process_id_;
  receipt_session.quarantined_resource_ids = quarantined_resource_ids_;
  // An expected receive length exists only for exchanges; the remaining budget is read after the
  // action.
  const journal::ReceiptStepFacts facts{checked ? std::optional<std::uint64_t>(checked->expected_rx_len) : std::nullopt,
                                        result.close_status, result.before_us, result.after_us,
                                        budget_remaining_us(*deadline_window_)};
  // Kept until it commits; the evidence is made of it only when asked for.
  uncommitted_receipt_ =
      journal::build_exchange_receipt(receipt_session, request, step_sha256, result.observation, facts);

  // A failed observation write fences and returns, leaving the receipt uncommitted for
  // uncommitted_evidence.
  if (auto observed = journal_.record_observation(request.io_id, result.observation); !observed) {
    (void)journal_.fence(codes::OBSERVATION_COMMIT_UNCERTAIN.text());
    return util::code_only(observed.error());
  }
  const bool clean = result.observation.ends_clean();
  // Fences go in before the receipt commit: one for an unclean end, or one for a close that found
  // a write unconfirmed.
  if (!clean) {
    (void)journal_.fence(unresolved_reason(result.observation.fault));
  } else if (result.close_status == profile::GrammarCloseStatus::write_unconfirmed_at_close) {
    (void)journal_.fence(profile::codes::WRITE_UNCONFIRMED_AT_CLOSE.text());
  }
  auto committed = journal_.commit_receipt(request.io_id, *uncommitted_receipt_);
  if (!committed) {
    (void)journal_.fence(codes::RECEIPT_COMMIT_UNCERTAIN.text());
    return util::code_only(committed.error());
  }
  uncommitted_receipt_.reset();
  // The grammar and settlement move only after the receipt is committed.
  settle_step(request, result, checked);
  return StepOutcome{StepOutcome::Completed{std::move(*committed)}};
}

OwnerSession::NativeResult OwnerSession::run_native_action(const journal::StepRequest& request,
                                                           const std::optional<profile::CheckedFrame>& checked) {
  NativeResult result;
  result.before_us = elapsed_us(deadline_window_->start);
  switch (request.action) {
    case StepAction::open:
      result.observation = open_connection();
      break;
    case StepAction::exchange:
      // The gate fills `checked` for every exchange it passes, and its socket check ensures the
      // socket is open.
      result.observation = exchange::exchange_frame(*socket_, *checked, call_window(*deadline_window_, binding()));
      // What became of the request is not known: the connection goes at once.
      if (!result.observation.ends_clean()) {
        if (auto facts = close_owned_socket()) result.observation.close = *facts;
      }
      break;
    case StepAction::close:
      result.close_status = grammar_.close_status();
      result.observation = close_connection();
      break;
  }
  result.after_us = elapsed_us(deadline_window_->start);
  return result;
}

// An unclean step changes no grammar, and only an exchange with close facts has its local close
// recorded. Clean steps advance the grammar. A clean close records the operation clean only when a
// write may exists and the journal is not fenced, so a close that found a write unconfirmed,
// fenced above, is left unrecorded once that fence holds.
void OwnerSession::settle_step(const journal::StepRequest& request, const NativeResult& result,
                               const std::optional<profile::CheckedFrame>& checked) {
  const exchange::Observation& observation = result.observation;
  if (!observation.ends_clean()) {
    if (request.action == StepAction::exchange && observation.close) {
      // Falls back to the generic exchange code when the observation carries no fault text.
      const std::string_view reason = observation.fault ? *observation.fault : codes::EXCHANGE_UNKNOWN.text();
      record_local_close(*observation.close, reason);
    }
    return;
  }
  switch (request.action) {
    case StepAction::open:
      grammar_.phase = profile::GrammarPhase::opened;
      return;
    case StepAction::exchange:
      grammar_.advance(checked->write_target, checked->kind);
      return;
    case StepAction::close:
      break;
  }
  grammar_.phase = profile::GrammarPhase::closed;
  if (journal_.state().write_may_count() > 0 && !journal_.state().fenced()) {
    (void)settlement::record_clean(context_, binding().operation_id, wall_clock_unix_ms());
  }
}

}  // namespace kestrane::owner
