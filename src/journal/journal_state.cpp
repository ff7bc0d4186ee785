/*
 * These are the order rules of a journal. apply_event dispatches each event alternative to an
 * apply overload, which checks the event against the state, runs the commit, and only then changes
 * the state. Every check comes before the commit, and each overload returns success once the
 * commit has succeeded, so a refusal or a failed commit leaves the state untouched. Intents and
 * policy rejects share one sequence counter and one entry cap, and each step moves through intent,
 * may, observation and receipt. A fence event, an unclean observation, a fenced reject or an
 * unconfirmed cleanup each fence the state, which keeps the first reason given. apply_intent and
 * apply_receipt reach the same filing steps as replay without the hex round trip.
 */
#include "journal/journal_state.h"

#include "journal/codes.h"
#include "journal/observation_validation.h"
#include "profile/frame_kind.h"
#include "util/hex.h"
#include "util/text_forms.h"

namespace kestrane::journal {
namespace {

// A step with no frame kind counts as non-write, so only steps with a write frame kind are limited
// to one may per journal.
bool is_write_step(const StepRequest& request) {
  return request.frame_kind.has_value() && profile::is_write_kind(*request.frame_kind);
}

// A stored receipt: 1 to kMaxReceiptBytes bytes as lower-case hex.
std::optional<util::Bytes> decode_receipt_hex(std::string_view hex) {
  auto bytes = util::decode_hex_bounded(hex, kMaxReceiptBytes);
  // Zero decoded bytes are refused, as are undecodable or over-long hex, so a stored receipt is
  // never empty.
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

// This is shared by the const and mutable lookups: auto* yields a pointer to const for a const
// map. The transparent std::less<> comparator lets a string_view key search without building a
// std::string.
template <typename Map>
auto* find_in(Map& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

std::string request_sha256(const StepRequest& request) {
  return util::sha256_hex(serialize_step_request_bytes(request));
}

std::optional<StepRecord> StepEntry::completed_record() const {
  if (!complete()) return std::nullopt;
  // The record copies the request, observation and receipt. The raw step bytes are not part of it,
  // only their digest.
  return StepRecord{request, original_step_sha256, *observation, *receipt};
}

util::JsonValue RejectEntry::to_value() const {
  util::JsonObject object;
  object.insert_or_assign("sequence", util::JsonValue(sequence));
  object.insert_or_assign("request_sha256", util::JsonValue(request_sha256));
  object.insert_or_assign("code", util::JsonValue(code));
  object.insert_or_assign("fenced", util::JsonValue(fenced));
  return util::JsonValue(std::move(object));
}

util::Result<void> JournalState::apply_event(const Event& event, const Commit& commit) {
  // std::visit picks the private apply overload that matches the event's alternative, and each
  // overload has its own rules.
  return std::visit([&](const auto& fields) { return apply(fields, commit); }, event.alternative);
}

void JournalState::fence(std::string_view reason) {
  fenced_ = true;
  // Later reasons are dropped. For example, an unclean observation followed by a fence event keeps
  // ACTUAL_OUTCOME_UNKNOWN_OR_OS_ERROR as the reason.
  if (!fence_reason_) fence_reason_ = std::string(reason);
}

bool JournalState::has_step_without_receipt() const {
  return any_step([](const StepEntry& step) { return !step.receipt; });
}

const StepEntry* JournalState::find_step(std::string_view io_id) const { return find_in(steps_, io_id); }
StepEntry* JournalState::mutable_step(std::string_view io_id) { return find_in(steps_, io_id); }
const RejectEntry* JournalState::find_reject(std::string_view io_id) const { return find_in(rejects_, io_id); }

// What an intent and a policy reject both need: execution goes on, there is
// room, the io_id is new, no step is incomplete, and the sequence is next.
bool JournalState::admits_new_entry(std::string_view io_id, std::uint64_t sequence) const {
  // Example: with next_sequence_ at 3, a request with sequence 3 passes, and one with 2 or 4 is
  // refused. Any step without a receipt blocks new entries, so at most one step is under way at a
  // time. Steps and rejects share the io_id space and the kMaxJournalEntries cap.
  return !execution_ended() && has_room_for_entry() && find_step(io_id) == nullptr && find_reject(io_id) == nullptr &&
         !has_step_without_receipt() && sequence == next_sequence_;
}

util::Result<void> JournalState::apply(const Event::Intent& intent, const Commit& commit) {
  const StepRequest& request = intent.request;
  if (auto valid = validate_step(request); !valid) return valid;
  // On replay, the stored hex must decode within kMaxStepBytes and parse back to the very request
  // the event names, so the bytes and the request cannot disagree.
  auto original_step = util::decode_hex_bounded(intent.original_step_hex, kMaxStepBytes);
  if (!original_step) return codes::ORIGINAL_STEP_HEX_INVALID;
  const auto stored = parse_strict_step_request(*original_step);
  if (!stored || *stored != request) return codes::ORIGINAL_STEP_BYTES_IDENTITY_MISMATCH;
  return file_intent(request, *original_step, commit);
}

// The intent event of `step` holds its request and the hex of its bytes, 1 to
// kMaxStepBytes of them; decoding that hex and reading it back would give
// `step` again, so the two checks on them above cannot refuse and are skipped.
util::Result<void> JournalState::apply_intent(const ParsedStep& step, const Commit& commit) {
  if (auto valid = validate_step(step.request()); !valid) return valid;
  return file_intent(step.request(), step.bytes(), commit);
}

util::Result<void> JournalState::file_intent(const StepRequest& request, util::ByteView original_step,
                                             const Commit& commit) {
  const BindingIdentity named{request.binding_sha256, request.operation_id, request.epoch};
  // A step naming another binding digest, operation or epoch is refused with the same code as a
  // sequence or io_id clash.
  if (named != binding_ || !admits_new_entry(request.io_id, request.sequence)) return codes::INTENT_STATE_INVALID;
  if (auto committed = commit(); !committed) return committed;

  // This runs only after a successful commit. The sequence moves to one past the step's, and the
  // digest of the exact bytes is taken once here for the may marker, may event and record to name.
  next_sequence_ = request.sequence + 1;
  steps_.emplace(request.io_id, StepEntry{request, util::Bytes(original_step.begin(), original_step.end()),
                                          util::sha256_hex(original_step), false, std::nullopt, std::nullopt});
  return {};
}

util::Result<void> JournalState::apply(const Event::May& may, const Commit& commit) {
  // Unlike observations and receipts, a may is refused after a fence or a cleanup, so no new step
  // is let through once execution has ended.
  if (execution_ended()) return codes::MAY_AFTER_FENCE_OR_CLEANUP;
  StepEntry* step = mutable_step(may.io_id);
  if (step == nullptr) return codes::MAY_WITHOUT_INTENT;
  // The may must name the digest the intent filed and must come before any observation or receipt.
  // A second may for the same step is refused.
  if (step->may || step->observation || step->receipt || may.request_sha256 != step->original_step_sha256) {
    return codes::MAY_REQUEST_CONFLICT;
  }
  const bool write = is_write_step(step->request);
  // Write mays are counted across the whole journal, so a second write step's may is refused even
  // after the first one completed.
  if (write && write_may_count_ != 0) return codes::SECOND_WRITE_MAY_IN_JOURNAL;
  if (auto committed = commit(); !committed) return committed;

  step->may = true;
  if (write) ++write_may_count_;
  return {};
}

// Observations and receipts of a step under way are taken after a fence or a
// cleanup too: what the step did must still be recorded.
util::Result<void> JournalState::apply(const Event::Observation& observation, const Commit& commit) {
  StepEntry* step = mutable_step(observation.io_id);
  if (step == nullptr) return codes::OBSERVATION_WITHOUT_INTENT;
  if (!step->may || step->observation || step->receipt) return codes::OBSERVATION_STATE_INVALID;
  const auto& actual = observation.actual;
  // The observation is checked against the size of the request's full frame and against its
  // action.
  if (auto valid = validate_observation(actual, step->request.full_frame.size(), step->request.action); !valid) {
    return valid;
  }
  if (auto committed = commit(); !committed) return committed;

  step->observation = actual;
  // The observation is stored either way. An unclean end fences the state without refusing the
  // event.
  if (!actual.ends_clean()) fence(codes::ACTUAL_OUTCOME_UNKNOWN_OR_OS_ERROR.text());
  return {};
}

util::Result<void> JournalState::apply(const Event::Receipt& receipt, const Commit& commit) {
  auto bytes = decode_receipt_hex(receipt.receipt_hex);
  if (!bytes) return codes::RECEIPT_STATE_INVALID;
  return file_receipt(receipt.io_id, std::move(*bytes), commit);
}

// The receipt event of `receipt` holds its lower-case hex, which decodes to
// it again whenever the receipt has a length a stored one may have.
util::Result<void> JournalState::apply_receipt(std::string_view io_id, util::ByteView receipt, const Commit& commit) {
  // These are the same bounds decode_receipt_hex enforces, so this path accepts exactly the
  // receipts that replay would decode from the stored hex.
  if (receipt.empty() || receipt.size() > kMaxReceiptBytes) return codes::RECEIPT_STATE_INVALID;
  return file_receipt(io_id, util::Bytes(receipt.begin(), receipt.end()), commit);
}

util::Result<void> JournalState::file_receipt(std::string_view io_id, util::Bytes receipt, const Commit& commit) {
  StepEntry* step = mutable_step(io_id);
  if (step == nullptr) return codes::RECEIPT_WITHOUT_INTENT;
  // Only a step that has a may and an observation can take its receipt, and it can take it only
  // once.
  if (step->receipt || !step->may || !step->observation) return codes::RECEIPT_STATE_INVALID;
  if (auto committed = commit(); !committed) return committed;

  step->receipt = std::move(receipt);
  return {};
}

util::Result<void> JournalState::apply(const Event::PolicyReject& reject, const Commit& commit) {
  const bool well_formed = util::is_identifier(reject.io_id) && util::is_identifier(reject.code) &&
                           util::is_sha256_hex(reject.request_sha256);
  // Malformed fields are refused here, which is why record_policy_reject substitutes a valid code
  // before building the event.
  if (!well_formed || !admits_new_entry(reject.io_id, reject.sequence)) return codes::POLICY_REJECT_STATE_INVALID;
  if (auto committed = commit(); !committed) return committed;

  next_sequence_ = reject.sequence + 1;
  rejects_.emplace(reject.io_id, RejectEntry{reject.request_sha256, reject.code, reject.sequence, reject.fenced});
  // A reject filed as fenced fences the state with its own code as the reason, if no reason is set
  // yet.
  if (reject.fenced) fence(reject.code);
  return {};
}

util::Result<void> JournalState::apply(const Event::Fence& fence_event, const Commit& commit) {
  if (!util::is_identifier(fence_event.reason)) return codes::FENCE_REASON_INVALID;
  if (auto committed = commit(); !committed) return committed;
  fence(fence_event.reason);
  // This marks that a fence is on disk, so Journal::journal_fence appends no second one. The
  // in-memory fence() alone does not set it.
  fence_journaled_ = true;
  return {};
}

util::Result<void> JournalState::apply(const Event::LocalCleanup& cleanup, const Commit& commit) {
  // At most one cleanup is recorded, so this vector never holds more than one entry.
  if (!local_cleanups_.empty()) return codes::LOCAL_CLEANUP_ALREADY_RECORDED;
  if (auto committed = commit(); !committed) return committed;
  local_cleanups_.push_back(cleanup.observation);
  // A cleanup that did not close, or that reported a native error, fences the state. Either way,
  // execution_ended() is now true.
  if (!cleanup.observation.closed || cleanup.observation.native_error) {
    fence(codes::LOCAL_CLEANUP_UNCONFIRMED.text());
  }
  return {};
}

util::Result<void> JournalState::apply(const Event::LocalCleanupReceipt& receipt, const Commit& commit) {
  auto bytes = decode_receipt_hex(receipt.receipt_hex);
  // A second receipt is refused, as is a malformed one. Once stored, the receipt alone ends
  // execution.
  if (!bytes || local_cleanup_receipt_) return codes::LOCAL_CLEANUP_RECEIPT_INVALID_OR_ALREADY_RECORDED;
  if (auto committed = commit(); !committed) return committed;
  local_cleanup_receipt_ = std::move(*bytes);
  return {};
}

}  // namespace kestrane::journal
