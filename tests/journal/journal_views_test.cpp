/*
 * Checks the journal's read-only views. requery_step classifies step bytes against what the
 * journal holds, and summary reports status, counts, chain head, fence and whether execution may
 * be admitted. kind_of flattens a RequeryOutcome to an outcome name or an error code, so the
 * tables can compare plain strings. The tests walk a step through its states to see both views
 * change together, and confirm that neither view writes records or fences.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "journal/journal.h"
#include "journal_files.h"
#include "journal_samples.h"
#include "support/result_code.h"
#include "support/test_text.h"
#include "util/hex.h"

namespace kestrane::journal::testing {
namespace {

using test_support::code_of;

// The outcome's name as the journal's callers speak of it, or the error's code.
std::string kind_of(const RequeryOutcome& outcome) {
  // One overload for each alternative of the outcome's variant. std::visit needs every alternative
  // covered, so adding an alternative without a name here fails to compile.
  struct Namer {
    std::string operator()(const RequeryOutcome::Complete&) const { return "complete"; }
    std::string operator()(const RequeryOutcome::MayUnknown&) const { return "may_unknown"; }
    std::string operator()(const RequeryOutcome::IntentOnly&) const { return "intent_only"; }
    std::string operator()(const RequeryOutcome::Rejected&) const { return "rejected"; }
    std::string operator()(const RequeryOutcome::Absent&) const { return "absent"; }
    std::string operator()(const util::ErrorCode& error) const { return std::string(error.code.text()); }
  };
  return std::visit(Namer{}, outcome.value);
}

// Turns the summary's status into its name so assertions read as strings.
std::string status_of(const Journal& journal) { return std::string(journal_status_name(journal.summary().status)); }

using JournalViews = JournalTest;

TEST_F(JournalViews, RequeryRefusesBytesThatAreNoStepOfThisOperation) {
  auto journal = new_journal();
  ASSERT_TRUE(journal);
  const StepRequest open = open_request(1);
  const std::string text = test_support::text_of(bytes_of(open));
  StepRequest next_epoch = open;
  ++next_epoch.epoch;
  StepRequest other_operation = open;
  other_operation.operation_id = "op-other";
  StepRequest other_binding = open;
  other_binding.binding_sha256 = std::string(64, 'b');
  StepRequest shapeless = open;
  // A frame_id on an open step gives the wrong action shape.
  shapeless.frame_id = "frame-1";

  struct Case {
    std::string name;
    util::Bytes bytes;
    std::string kind;
  };
  // Cases run in check order: the size bound (0 and 8,193 bytes are refused, 8,192 reach the
  // strict parser), then strict parsing (a trailing space is refused), then step shape, then this
  // journal's epoch, operation and binding hash. Only after all of these does the lookup run,
  // where a valid step not held is absent.
  const Case cases[] = {
      {"no bytes", {}, "ORIGINAL_STEP_BYTES_BOUND"},
      {"8,193 bytes", util::Bytes(8'193, ' '), "ORIGINAL_STEP_BYTES_BOUND"},
      {"8,192 bytes are read", util::Bytes(8'192, ' '), "STRICT_STEP_INVALID"},
      {"a valid step with a space added", test_support::bytes_of(text + " "), "STRICT_STEP_INVALID"},
      {"a step of the wrong shape", bytes_of(shapeless), "STEP_ACTION_SHAPE"},
      {"a step of the next epoch", bytes_of(next_epoch), "QUERY_SESSION_BINDING_CONFLICT"},
      {"a step of another operation", bytes_of(other_operation), "QUERY_SESSION_BINDING_CONFLICT"},
      {"a step of another binding", bytes_of(other_binding), "QUERY_SESSION_BINDING_CONFLICT"},
      {"a step the journal does not hold", bytes_of(open), "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_of(journal->requery_step(c.bytes)), c.kind);
  }
  // None of the requeries wrote a record.
  EXPECT_EQ(journal->record_count(), 0u);
  EXPECT_FALSE(journal->state().fenced()) << "a requery never fences";
}

TEST_F(JournalViews, RequeryAndSummaryFollowAStepThroughItsStates) {
  auto journal = new_journal();
  ASSERT_TRUE(journal);
  const StepRequest open = open_request(1);
  EXPECT_EQ(status_of(*journal), "INITIALIZED_NO_EFFECT");
  ASSERT_TRUE(journal->admit_step(*ParsedStep::read(bytes_of(open))));
  EXPECT_EQ(kind_of(journal->requery_step(bytes_of(open))), "intent_only");
  EXPECT_EQ(status_of(*journal), "INTENT_COMMITTED_NO_EFFECT");
  ASSERT_TRUE(journal->record_may("io-1"));
  EXPECT_EQ(kind_of(journal->requery_step(bytes_of(open))), "may_unknown");
  EXPECT_EQ(status_of(*journal), "MAY_DISPATCHED_UNRESOLVED");
  ASSERT_TRUE(journal->record_observation("io-1", clean_observation(open)));
  // An observation alone does not resolve the step; it remains may_unknown until the receipt is
  // committed.
  EXPECT_EQ(kind_of(journal->requery_step(bytes_of(open))), "may_unknown");
  EXPECT_EQ(status_of(*journal), "MAY_DISPATCHED_UNRESOLVED");
  const auto committed = journal->commit_receipt("io-1", receipt_of(open));
  ASSERT_TRUE(committed);
  EXPECT_EQ(status_of(*journal), "RECEIPTS_COMMITTED");

  const RequeryOutcome outcome = journal->requery_step(bytes_of(open));
  ASSERT_EQ(kind_of(outcome), "complete");
  // The complete answer carries the committed record, including the SHA-256 of the original step
  // bytes.
  const StepRecord& record = std::get<RequeryOutcome::Complete>(outcome.value).record;
  EXPECT_EQ(record, *committed);
  EXPECT_EQ(record.original_step_sha256, util::sha256_hex(bytes_of(open)));

  StepRequest changed = open;
  changed.action = StepAction::close;
  // Same io_id but a different action, so the immutable request conflicts.
  EXPECT_EQ(kind_of(journal->requery_step(bytes_of(changed))), "QUERY_IMMUTABLE_REQUEST_CONFLICT");

  // A fence still lets the completed step be answered, but the status becomes UNKNOWN_FENCED.
  ASSERT_TRUE(journal->fence("DEADLINE"));
  EXPECT_EQ(kind_of(journal->requery_step(bytes_of(open))), "complete");
  EXPECT_EQ(status_of(*journal), "UNKNOWN_FENCED");
}

TEST_F(JournalViews, ARejectedStepIsAnsweredOnlyForItsOwnBytes) {
  auto journal = new_journal();
  ASSERT_TRUE(journal);
  const StepRequest read = read_request(1);
  ASSERT_TRUE(journal->record_policy_reject("io-1", 1, bytes_of(read), "BUDGET_INSUFFICIENT_NO_EFFECT", false));
  const RequeryOutcome outcome = journal->requery_step(bytes_of(read));
  ASSERT_EQ(kind_of(outcome), "rejected");
  EXPECT_EQ(std::get<RequeryOutcome::Rejected>(outcome.value).entry,
            (RejectEntry{util::sha256_hex(bytes_of(read)), "BUDGET_INSUFFICIENT_NO_EFFECT", 1, false}));
  // open_request(1) shares io-1 with the rejected read but has other bytes, so it conflicts.
  // Rejects count as no step and leave admission open.
  EXPECT_EQ(kind_of(journal->requery_step(bytes_of(open_request(1)))), "QUERY_IMMUTABLE_REQUEST_CONFLICT");
  EXPECT_EQ(status_of(*journal), "INITIALIZED_NO_EFFECT") << "policy rejects are no steps";
  EXPECT_TRUE(journal->summary().execution_admission_allowed);
}

TEST_F(JournalViews, TheSummaryValueHoldsTwelveMembersInKeyOrder) {
  auto journal = new_journal();
  ASSERT_TRUE(journal);
  const std::string genesis(64, '0');
  // The serialized keys come out in sorted order. Before any record, the chain head is the
  // 64-character genesis string and fence_reason is null.
  EXPECT_EQ(test_support::text_of(util::serialize_json_value_bytes(journal->summary().to_value())),
            R"({"binding_sha256":")" + sample_binding_sha256() + R"(","chain_head":")" + genesis +
                R"(","execution_admission_allowed":true,"fence_reason":null,"fenced":false,"journal_id":")" +
                kJournalId +
                R"(","local_cleanup_count":0,"record_count":0,"rejected_count":0,"reopened":false,)"
                R"("status":"INITIALIZED_NO_EFFECT","step_count":0})");

  // A local cleanup event closes admission without fencing and moves the chain head past genesis.
  ASSERT_TRUE(journal->append_event(local_cleanup_of(true, {})));
  const JournalSummary summary = journal->summary();
  EXPECT_FALSE(summary.execution_admission_allowed);
  EXPECT_FALSE(summary.fenced);
  EXPECT_EQ(summary.local_cleanup_count, 1u);
  EXPECT_EQ(summary.record_count, 1u);
  EXPECT_EQ(summary.chain_head, journal->chain_head());
  EXPECT_NE(summary.chain_head, genesis);
}

// Admission closes after a local cleanup receipt, on any reopened journal, and after a fence.
// Reopen keeps initialized_no_effect because no step exists.
TEST_F(JournalViews, NoReopenedOrEndedJournalAdmitsExecution) {
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->append_event(local_cleanup_receipt_of("7b7d")));
    EXPECT_FALSE(journal->summary().execution_admission_allowed);
  }
  auto reopened = Journal::reopen(journal_dir());
  ASSERT_TRUE(reopened) << code_of(reopened);
  const JournalSummary summary = reopened->summary();
  EXPECT_TRUE(summary.reopened);
  EXPECT_FALSE(summary.execution_admission_allowed);
  EXPECT_EQ(summary.status, JournalStatus::initialized_no_effect);

  auto fenced = new_journal(journal_dir("fenced"));
  ASSERT_TRUE(fenced);
  ASSERT_TRUE(fenced->fence("DEADLINE"));
  EXPECT_EQ((std::pair{fenced->summary().fence_reason, fenced->summary().execution_admission_allowed}),
            (std::pair{std::optional<std::string>("DEADLINE"), false}));
}

}  // namespace
}  // namespace kestrane::journal::testing
