/*
 * Checks JournalState's event rules with no files involved. state_after replays events onto
 * fresh_state, each of which must be admitted, to build a case's starting state. The rule table
 * applies one more event and checks its code, that a refusal leaves the state unchanged, and which
 * fence stands afterwards. expect_as_its_event checks that apply_intent and apply_receipt answer
 * and end exactly as apply_event does for the matching event; those take a parsed step or raw
 * receipt bytes plus a commit callback. The last two tests follow one write step through its
 * states and one policy reject into its entry and JSON.
 */
#include "journal/journal_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "journal_samples.h"
#include "support/result_code.h"
#include "support/test_text.h"
#include "util/hex.h"

namespace kestrane::journal::testing {
namespace {

using test_support::code_of;

// The state that `events` build; each must be admitted.
JournalState state_after(const std::vector<Event>& events) {
  JournalState state = fresh_state();
  for (const Event& event : events) {
    // EXPECT rather than ASSERT, so the remaining events are still applied and the failure names
    // the refused event's tag and code.
    const auto applied = state.apply_event(event);
    EXPECT_TRUE(applied) << "a given event was refused: " << event.tag() << " " << code_of(applied);
  }
  return state;
}

// Each non-fencing reject uses up one sequence, so rejects(63) leaves sequence 64 next. That is
// how the tables reach the 64th and 65th entry.
std::vector<Event> rejects(std::uint64_t count) {
  std::vector<Event> events;
  for (std::uint64_t sequence = 1; sequence <= count; ++sequence) {
    events.push_back(policy_reject_of("rejected-" + std::to_string(sequence), sequence, "BUDGET", false));
  }
  return events;
}

// Bypasses intent_of so any hex, malformed or not, can be paired with a request.
Event intent_with_hex(const StepRequest& request, std::string hex) {
  return Event{Event::Intent{request, std::move(hex)}};
}

Event intent_with_text(const StepRequest& request, const std::string& text) {
  return intent_with_hex(request, util::encode_hex_lower(util::as_bytes(text)));
}

Event may_with_digest(const StepRequest& request, std::string digest) {
  return Event{Event::May{request.io_id, std::move(digest)}};
}

Event receipt_with_hex(const StepRequest& request, std::string hex) {
  return Event{Event::Receipt{request.io_id, std::move(hex)}};
}

// Epoch 0 fails the step's shape check. Epoch 2 passes it and is refused by the state instead, as
// the tables show.
StepRequest with_epoch(StepRequest request, std::uint64_t epoch) {
  request.epoch = epoch;
  return request;
}

StepRequest with_io_id(StepRequest request, std::string io_id) {
  request.io_id = std::move(io_id);
  return request;
}

exchange::Observation with_fault(exchange::Observation observation) {
  // Set on an otherwise clean observation, the fault alone fences the journal with
  // ACTUAL_OUTCOME_UNKNOWN_OR_OS_ERROR.
  observation.fault = "RX_TRAILING_BYTES_AFTER_COMPLETE_FRAME";
  return observation;
}

// Used to make a read's observation disagree with its step, giving OBSERVATION_ACTION_MISMATCH.
exchange::Observation with_tx_len(exchange::Observation observation, std::uint64_t length) {
  observation.tx_len = length;
  return observation;
}

// Only a to f are raised, so hex stays hex: "7b7d" becomes "7B7D".
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Applies `event` to one state built from `given`, and `apply` to another,
// handing it a commit that notes it ran: both answer alike, leave the same
// state, and the commit runs only for an admitted event.
template <typename Apply>
void expect_as_its_event(const std::vector<Event>& given, const Event& event, Apply apply) {
  // Two separate states from the same history, one for each path.
  JournalState by_event = state_after(given);
  JournalState applied = state_after(given);
  const auto event_answer = by_event.apply_event(event);
  bool committed = false;
  // Notes that it ran and reports success, so the answer depends on the state's rules alone.
  const JournalState::Commit commit = [&committed] {
    committed = true;
    return util::Result<void>{};
  };
  const auto answer = apply(applied, commit);
  EXPECT_EQ(code_of(answer), code_of(event_answer));
  // A refused event must not reach its commit, and an admitted one must.
  EXPECT_EQ(committed, event_answer.ok()) << "the commit runs only for an admitted event";
  // The direct path must also leave exactly the state the event path leaves.
  EXPECT_EQ(applied, by_event);
}

// An admitted step's intent is filed from the step as it was read, not from
// its event's hex read back: the same answer and the same state either way.
TEST(JournalStateRules, AnIntentFromItsReadStepAnswersAsItsEvent) {
  const StepRequest open = open_request(1);
  struct Case {
    std::string name;
    std::vector<Event> given;
    StepRequest request;
  };
  // Admitted and refused cases alike, so the paths agree on refusal codes as well.
  const Case cases[] = {
      {"the first intent", {}, open},
      {"the next intent after a complete step", complete_step(open), read_request(2)},
      {"a request that fails the step's shape", {}, with_epoch(open, 0)},
      {"a request of another epoch", {}, with_epoch(open, 2)},
      {"an intent one sequence ahead", {}, open_request(2)},
      {"an intent after a fence", {fence_of("NATIVE_STEP_UNRESOLVED")}, open},
      {"an intent under an io_id already admitted", complete_step(open), with_io_id(read_request(2), "io-1")},
      {"a 65th entry", rejects(64), open_request(65)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed once from the request's serialized bytes, as a journal reads a step, and handed to
    // apply_intent.
    const auto step = ParsedStep::read(bytes_of(c.request));
    expect_as_its_event(
        c.given, intent_of(c.request),
        [&step](JournalState& state, const JournalState::Commit& commit) { return state.apply_intent(*step, commit); });
  }
}

// A committed receipt is filed from its bytes, not from its event's hex
// decoded again: the same answer and the same state either way.
TEST(JournalStateRules, AReceiptFromItsBytesAnswersAsItsEvent) {
  const StepRequest open = open_request(1);
  const std::vector<Event> open_observed = {intent_of(open), may_of(open), clean_observation_of(open)};
  struct Case {
    std::string name;
    std::vector<Event> given;
    util::Bytes receipt;
  };
  // 16,384 bytes encode to 32,768 hex characters, the largest receipt the table admits; 16,385
  // bytes give 32,770 and are refused.
  const Case cases[] = {
      {"a receipt after the observation", open_observed, receipt_of(open)},
      {"a receipt of 16,384 bytes", open_observed, util::Bytes(16'384, 0xff)},
      {"a receipt of 16,385 bytes", open_observed, util::Bytes(16'385, 0xff)},
      {"an empty receipt", open_observed, {}},
      {"a receipt without an intent", {}, receipt_of(open)},
      {"a receipt before the observation", {intent_of(open), may_of(open)}, receipt_of(open)},
      {"a second receipt", complete_step(open), receipt_of(open)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The event carries the lower-case hex of the same bytes, so both paths see one receipt.
    expect_as_its_event(c.given, receipt_with_hex(open, util::encode_hex_lower(c.receipt)),
                        [&](JournalState& state, const JournalState::Commit& commit) {
                          return state.apply_receipt(open.io_id, c.receipt, commit);
                        });
  }
}

// Each rule of the journal: a state (the events that built it), one event, and
// either its admission or its refusal's code; then the fence that stands.
TEST(JournalStateRules, EveryRuleAdmitsOrRefusesAsOneTable) {
  const StepRequest open = open_request(1);
  const StepRequest read = read_request(2);
  const StepRequest write = write_request(2);
  const StepRequest second_write = write_request(3);
  const std::string open_text = test_support::text_of(bytes_of(open));
  const std::vector<Event> open_done = complete_step(open);
  const std::vector<Event> open_may = {intent_of(open), may_of(open)};
  const std::vector<Event> open_observed = {intent_of(open), may_of(open), clean_observation_of(open)};
  const std::vector<Event> fenced_by_session = {fence_of("NATIVE_STEP_UNRESOLVED")};
  // 32,768 hex characters, the longest receipt the rules admit.
  const std::string receipt_max(32'768, 'a');
  // 128 characters is admitted as a fence reason; one more is refused.
  const std::string reason_128(128, 'R');

  struct Case {
    std::string name;
    std::vector<Event> given;
    Event event;
    std::string code;                         // "OK" when admitted
    std::optional<std::string> fence_reason;  // none: not fenced afterwards
  };
  // Intent hex is checked for form before its bytes are compared: upper case, odd length or 16,386
  // characters give ORIGINAL_STEP_HEX_INVALID. Empty hex passes the form check and fails as a
  // bytes mismatch. A second fence keeps the first reason. A local cleanup fences only when it did
  // not close or reports a native error. A cleanup receipt is admitted before any cleanup.
  // Refusals never fence.
  const Case cases[] = {
      // Intent.
      {"the first intent carries sequence 1", {}, intent_of(open), "OK", {}},
      {"an intent one sequence ahead", {}, intent_of(open_request(2)), "INTENT_STATE_INVALID", {}},
      {"a request that fails the step's shape", {}, intent_of(with_epoch(open, 0)), "STEP_IDENTITY_OR_BOUND", {}},
      {"upper-case step hex",
       {},
       intent_with_hex(open, upper(util::encode_hex_lower(bytes_of(open)))),
       "ORIGINAL_STEP_HEX_INVALID",
       {}},
      {"odd-length step hex",
       {},
       intent_with_hex(open, util::encode_hex_lower(bytes_of(open)) + "0"),
       "ORIGINAL_STEP_HEX_INVALID",
       {}},
      {"16,386 characters of step hex",
       {},
       intent_with_hex(open, std::string(16'386, '0')),
       "ORIGINAL_STEP_HEX_INVALID",
       {}},
      {"empty step hex", {}, intent_with_hex(open, ""), "ORIGINAL_STEP_BYTES_IDENTITY_MISMATCH", {}},
      {"step bytes with a space",
       {},
       intent_with_text(open, " " + open_text),
       "ORIGINAL_STEP_BYTES_IDENTITY_MISMATCH",
       {}},
      {"step bytes of another request",
       {},
       intent_with_hex(open, util::encode_hex_lower(bytes_of(close_request(1)))),
       "ORIGINAL_STEP_BYTES_IDENTITY_MISMATCH",
       {}},
      {"a request of another epoch", {}, intent_of(with_epoch(open, 2)), "INTENT_STATE_INVALID", {}},
      {"an intent after a fence", fenced_by_session, intent_of(open), "INTENT_STATE_INVALID", "NATIVE_STEP_UNRESOLVED"},
      {"an intent after a local cleanup", {local_cleanup_of(true, {})}, intent_of(open), "INTENT_STATE_INVALID", {}},
      {"an intent after a local cleanup receipt",
       {local_cleanup_receipt_of("7b7d")},
       intent_of(open),
       "INTENT_STATE_INVALID",
       {}},
      {"an intent under an io_id refused by policy",
       {policy_reject_of("io-1", 1, "BUDGET", false)},
       intent_of(with_io_id(open_request(2), "io-1")),
       "INTENT_STATE_INVALID",
       {}},
      {"an intent under an io_id already admitted",
       open_done,
       intent_of(with_io_id(read, "io-1")),
       "INTENT_STATE_INVALID",
       {}},
      {"an intent while a step waits for its receipt", open_observed, intent_of(read), "INTENT_STATE_INVALID", {}},
      {"the next intent after a complete step", open_done, intent_of(read), "OK", {}},
      {"the 64th entry", rejects(63), intent_of(open_request(64)), "OK", {}},
      {"a 65th entry", rejects(64), intent_of(open_request(65)), "INTENT_STATE_INVALID", {}},
      // May.
      {"a may after its intent", {intent_of(open)}, may_of(open), "OK", {}},
      {"a may without an intent", {}, may_of(open), "MAY_WITHOUT_INTENT", {}},
      {"a may for an io_id refused by policy",
       {policy_reject_of("io-1", 1, "BUDGET", false)},
       may_of(open),
       "MAY_WITHOUT_INTENT",
       {}},
      {"a may after a fence", joined({{intent_of(open)}, fenced_by_session}), may_of(open),
       "MAY_AFTER_FENCE_OR_CLEANUP", "NATIVE_STEP_UNRESOLVED"},
      {"a may after a local cleanup",
       {intent_of(open), local_cleanup_of(true, {})},
       may_of(open),
       "MAY_AFTER_FENCE_OR_CLEANUP",
       {}},
      {"a may after a local cleanup receipt",
       {intent_of(open), local_cleanup_receipt_of("7b7d")},
       may_of(open),
       "MAY_AFTER_FENCE_OR_CLEANUP",
       {}},
      {"a second may", open_may, may_of(open), "MAY_REQUEST_CONFLICT", {}},
      {"a may with an upper-case digest",
       {intent_of(open)},
       may_with_digest(open, upper(request_sha256(open))),
       "MAY_REQUEST_CONFLICT",
       {}},
      {"a may with another request's digest",
       {intent_of(open)},
       may_with_digest(open, request_sha256(read)),
       "MAY_REQUEST_CONFLICT",
       {}},
      {"a second write's may after the first completed",
       joined({open_done, complete_step(write), {intent_of(second_write)}}),
       may_of(second_write),
       "SECOND_WRITE_MAY_IN_JOURNAL",
       {}},
      {"a read's may after a write's",
       joined({open_done, complete_step(write), {intent_of(read_request(3))}}),
       may_of(read_request(3)),
       "OK",
       {}},
      // Observation.
      {"a clean observation", open_may, clean_observation_of(open), "OK", {}},
      {"an observation with its outcome unknown", open_may, observation_of(open, unknown_observation(open)), "OK",
       "ACTUAL_OUTCOME_UNKNOWN_OR_OS_ERROR"},
      {"a known outcome with a fault", open_may, observation_of(open, with_fault(clean_observation(open))), "OK",
       "ACTUAL_OUTCOME_UNKNOWN_OR_OS_ERROR"},
      {"an unknown outcome in a journal fenced before", joined({open_may, fenced_by_session}),
       observation_of(open, unknown_observation(open)), "OK", "NATIVE_STEP_UNRESOLVED"},
      {"an observation after a local cleanup",
       joined({open_may, {local_cleanup_of(true, {})}}),
       clean_observation_of(open),
       "OK",
       {}},
      {"an observation without an intent", {}, clean_observation_of(open), "OBSERVATION_WITHOUT_INTENT", {}},
      {"an observation before the may", {intent_of(open)}, clean_observation_of(open), "OBSERVATION_STATE_INVALID", {}},
      {"a second observation", open_observed, clean_observation_of(open), "OBSERVATION_STATE_INVALID", {}},
      {"an observation after the receipt", open_done, clean_observation_of(open), "OBSERVATION_STATE_INVALID", {}},
      {"an observation that disagrees with its step",
       joined({complete_step(open), {intent_of(read), may_of(read)}}),
       observation_of(read, with_tx_len(clean_observation(read), 3)),
       "OBSERVATION_ACTION_MISMATCH",
       {}},
      // Receipt.
      {"a receipt of 32,768 hex characters", open_observed, receipt_with_hex(open, receipt_max), "OK", {}},
      {"a receipt in a fenced journal", joined({open_observed, fenced_by_session}), receipt_event_of(open), "OK",
       "NATIVE_STEP_UNRESOLVED"},
      {"a receipt of 32,770 hex characters",
       open_observed,
       receipt_with_hex(open, receipt_max + "aa"),
       "RECEIPT_STATE_INVALID",
       {}},
      {"an empty receipt", open_observed, receipt_with_hex(open, ""), "RECEIPT_STATE_INVALID", {}},
      {"an odd-length receipt", open_observed, receipt_with_hex(open, "7b7"), "RECEIPT_STATE_INVALID", {}},
      {"an upper-case receipt", open_observed, receipt_with_hex(open, "7B7D"), "RECEIPT_STATE_INVALID", {}},
      {"a receipt before the observation", open_may, receipt_event_of(open), "RECEIPT_STATE_INVALID", {}},
      {"a second receipt", open_done, receipt_event_of(open), "RECEIPT_STATE_INVALID", {}},
      {"a receipt for an unknown io_id", {}, receipt_event_of(open), "RECEIPT_WITHOUT_INTENT", {}},
      // Policy reject.
      {"a fencing reject", {}, policy_reject_of("io-1", 1, "CONFIRMATION_MISSING", true), "OK", "CONFIRMATION_MISSING"},
      {"a reject that does not fence", {}, policy_reject_of("io-1", 1, "BUDGET", false), "OK", {}},
      {"a reject one sequence ahead",
       {},
       policy_reject_of("io-1", 2, "BUDGET", false),
       "POLICY_REJECT_STATE_INVALID",
       {}},
      {"a reject after a fence", fenced_by_session, policy_reject_of("io-1", 1, "BUDGET", false),
       "POLICY_REJECT_STATE_INVALID", "NATIVE_STEP_UNRESOLVED"},
      {"a reject after a local cleanup",
       {local_cleanup_of(true, {})},
       policy_reject_of("io-1", 1, "BUDGET", false),
       "POLICY_REJECT_STATE_INVALID",
       {}},
      {"a reject with a blank in its code",
       {},
       policy_reject_of("io-1", 1, "NOT ALLOWED", false),
       "POLICY_REJECT_STATE_INVALID",
       {}},
      {"a reject with an empty io_id", {}, policy_reject_of("", 1, "BUDGET", false), "POLICY_REJECT_STATE_INVALID", {}},
      {"a reject with an upper-case digest",
       {},
       Event{Event::PolicyReject{"io-1", 1, std::string(64, 'A'), "BUDGET", false}},
       "POLICY_REJECT_STATE_INVALID",
       {}},
      {"a reject under an admitted step's io_id",
       open_done,
       policy_reject_of("io-1", 2, "BUDGET", false),
       "POLICY_REJECT_STATE_INVALID",
       {}},
      {"a reject under a rejected io_id",
       rejects(1),
       policy_reject_of("rejected-1", 2, "BUDGET", false),
       "POLICY_REJECT_STATE_INVALID",
       {}},
      {"a reject while a step waits for its receipt",
       open_observed,
       policy_reject_of("io-2", 2, "BUDGET", false),
       "POLICY_REJECT_STATE_INVALID",
       {}},
      {"a 65th entry refused by policy",
       rejects(64),
       policy_reject_of("io-65", 65, "BUDGET", false),
       "POLICY_REJECT_STATE_INVALID",
       {}},
      // Fence.
      {"a fence with a 128-character reason", {}, fence_of(reason_128), "OK", reason_128},
      {"a second fence keeps the first reason", fenced_by_session, fence_of("DEADLINE"), "OK",
       "NATIVE_STEP_UNRESOLVED"},
      {"a fence after a local cleanup", {local_cleanup_of(true, {})}, fence_of("DEADLINE"), "OK", "DEADLINE"},
      {"a fence with a 129-character reason", {}, fence_of(reason_128 + "R"), "FENCE_REASON_INVALID", {}},
      {"a fence with a blank in its reason", {}, fence_of("NO REASON"), "FENCE_REASON_INVALID", {}},
      {"a fence with no reason", {}, fence_of(""), "FENCE_REASON_INVALID", {}},
      // Local cleanup and its receipt.
      {"a confirmed local cleanup", {}, local_cleanup_of(true, {}), "OK", {}},
      {"a local cleanup that did not close", {}, local_cleanup_of(false, {}), "OK", "LOCAL_CLEANUP_UNCONFIRMED"},
      {"a local cleanup with a native error", {}, local_cleanup_of(true, -10038), "OK", "LOCAL_CLEANUP_UNCONFIRMED"},
      {"a local cleanup in a fenced journal", fenced_by_session, local_cleanup_of(false, {}), "OK",
       "NATIVE_STEP_UNRESOLVED"},
      {"a second local cleanup",
       {local_cleanup_of(true, {})},
       local_cleanup_of(true, {}),
       "LOCAL_CLEANUP_ALREADY_RECORDED",
       {}},
      {"a cleanup receipt before any cleanup", {}, local_cleanup_receipt_of("7b7d"), "OK", {}},
      {"a cleanup receipt in a fenced journal", fenced_by_session, local_cleanup_receipt_of("7b7d"), "OK",
       "NATIVE_STEP_UNRESOLVED"},
      {"a second cleanup receipt",
       {local_cleanup_receipt_of("7b7d")},
       local_cleanup_receipt_of("7b7d"),
       "LOCAL_CLEANUP_RECEIPT_INVALID_OR_ALREADY_RECORDED",
       {}},
      {"an empty cleanup receipt",
       {},
       local_cleanup_receipt_of(""),
       "LOCAL_CLEANUP_RECEIPT_INVALID_OR_ALREADY_RECORDED",
       {}},
      {"an odd-length cleanup receipt",
       {},
       local_cleanup_receipt_of("7b7"),
       "LOCAL_CLEANUP_RECEIPT_INVALID_OR_ALREADY_RECORDED",
       {}},
      {"a cleanup receipt of 32,770 hex characters",
       {},
       local_cleanup_receipt_of(receipt_max + "aa"),
       "LOCAL_CLEANUP_RECEIPT_INVALID_OR_ALREADY_RECORDED",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalState state = state_after(c.given);
    const JournalState before = state;
    // Each case applies one event to a state built from its own given events.
    const auto applied = state.apply_event(c.event);
    EXPECT_EQ(code_of(applied), c.code);
    // A refusal must leave the state exactly as it was and must not be reported as an OS error.
    if (!applied) {
      EXPECT_EQ(state, before) << "a refused event changed the state";
      EXPECT_FALSE(applied.error().os_error);
    }
    // fenced() and fence_reason() must agree with each other and with the table.
    EXPECT_EQ(state.fenced(), c.fence_reason.has_value());
    EXPECT_EQ(state.fence_reason(), c.fence_reason);
  }
}

TEST(JournalStateRules, AnAdmittedStepMovesThroughItsFourStatesAndIsFiledWithItsBytes) {
  JournalState state = fresh_state();
  const StepRequest write = write_request(1);
  ASSERT_TRUE(state.apply_event(intent_of(write)));
  // Steps are found by io_id; write_request(1) takes the default "io-1".
  const StepEntry* step = state.find_step("io-1");
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->original_step, bytes_of(write));
  EXPECT_EQ(step->request, write);
  // The intent took sequence 1, so the next admitted entry must carry 2.
  EXPECT_EQ(state.next_sequence(), 2u);
  // No completed record exists until the receipt is in.
  EXPECT_FALSE(step->completed_record());
  EXPECT_TRUE(state.has_step_without_receipt());

  ASSERT_TRUE(state.apply_event(may_of(write)));
  // The may of a write step is counted here. The rule table shows a second write's may refused
  // once one is counted.
  EXPECT_EQ(state.write_may_count(), 1u);
  ASSERT_TRUE(state.apply_event(clean_observation_of(write)));
  // An observation without a receipt still leaves the record incomplete.
  EXPECT_FALSE(state.find_step("io-1")->completed_record());
  ASSERT_TRUE(state.apply_event(receipt_event_of(write)));
  EXPECT_FALSE(state.has_step_without_receipt());

  const auto record = state.find_step("io-1")->completed_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->request, write);
  // The completed record keeps the digest of the original step bytes, not the bytes themselves.
  EXPECT_EQ(record->original_step_sha256, util::sha256_hex(bytes_of(write)));
  EXPECT_EQ(record->observation, clean_observation(write));
  EXPECT_EQ(record->receipt, receipt_of(write));
  EXPECT_FALSE(state.fenced());
}

TEST(JournalStateRules, ARejectTakesItsSequenceAndPrintsItsFourMembersInKeyOrder) {
  JournalState state = fresh_state();
  const std::string digest = util::sha256_hex(util::as_bytes("step"));
  ASSERT_TRUE(state.apply_event(Event{Event::PolicyReject{"io-1", 1, digest, "BUDGET_INSUFFICIENT_NO_EFFECT", false}}));
  // A reject uses up its sequence just as an intent does.
  EXPECT_EQ(state.next_sequence(), 2u);
  const RejectEntry* entry = state.find_reject("io-1");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*entry, (RejectEntry{digest, "BUDGET_INSUFFICIENT_NO_EFFECT", 1, false}));
  // The four members print in sorted key order (code, fenced, request_sha256, sequence), whatever
  // order the entry stores them in.
  EXPECT_EQ(
      test_support::text_of(util::serialize_json_value_bytes(entry->to_value())),
      R"({"code":"BUDGET_INSUFFICIENT_NO_EFFECT","fenced":false,"request_sha256":")" + digest + R"(","sequence":1})");
}

}  // namespace
}  // namespace kestrane::journal::testing
