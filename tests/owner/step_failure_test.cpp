// What each failure of a write step leaves behind and answers: refusals before
// the step is journaled, and a failed durable write at each place in the
// step's order. Whatever fails after the may event, the PLC saw the write once
// and never sees it again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "settlement/write_settlement.h"
#include "support/machines/data_root.h"
#include "support/machines/plc_operation.h"
#include "support/result_code.h"

namespace kestrane::owner::testing {
namespace {

using platform::FaultKind;
using test_support::code_of;
using test_support::PlcOperationTest;
using test_support::read_m_frame;
using test_support::rejected;
using test_support::StepWriter;
using test_support::write_m5_frame;

class StepFailure : public PlcOperationTest {
 protected:
  void SetUp() override {
    PlcOperationTest::SetUp();
    start_plc();
    binding_ = write_binding();
    running_.emplace(running_after_cpu(binding_));
  }
  void TearDown() override {
    running_.reset();
    platform::faults::reset();
    PlcOperationTest::TearDown();
  }
  OwnerSession& session() { return running_->session; }
  StepWriter& steps() { return running_->steps; }
  const journal::JournalState& state() { return session().journal().state(); }
  // The session's socket was closed by the refusal and the close put on record.
  void expect_closed_on_record(std::string_view reason) {
    EXPECT_TRUE(session().socket_closed());
    ASSERT_TRUE(session().cleanup_record_bytes());
    const util::Bytes& bytes = *session().cleanup_record_bytes();
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(R"("reason":")" + std::string(reason) + '"'),
              std::string::npos);
  }

  profile::SessionBinding binding_;
  std::optional<Running> running_;
};

TEST_F(StepFailure, AConflictingRequeryFencesAndClosesTheSocket) {
  journal::StepRequest request = steps().next(journal::StepAction::close);
  const util::Bytes first = steps().bytes_of(request);
  // The same io_id as the cpu step, other bytes.
  request.io_id = "io-3";
  EXPECT_EQ(code_of(run(session(), steps().bytes_of(request))), "QUERY_IMMUTABLE_REQUEST_CONFLICT");
  EXPECT_EQ(state().fence_reason(), "QUERY_IMMUTABLE_REQUEST_CONFLICT");
  expect_closed_on_record("QUERY_IMMUTABLE_REQUEST_CONFLICT");
  // A close after the fence answers with that record.
  const auto answer = run(session(), first);
  ASSERT_TRUE(answer) << code_of(answer);
  EXPECT_EQ(std::get<StepOutcome::CleanupReceipt>(answer->value).bytes, session().cleanup_record_bytes());
}

TEST_F(StepFailure, AStepOutOfSequenceFencesAndTheNextIsRefused) {
  steps().skip_sequence();
  EXPECT_EQ(code_of(run(session(), steps().exchange(write_m5_frame(1)))), "OPERATION_SEQUENCE_MISMATCH");
  EXPECT_EQ(state().fence_reason(), "OPERATION_SEQUENCE_MISMATCH");
  expect_closed_on_record("OPERATION_SEQUENCE_MISMATCH");
  EXPECT_EQ(code_of(run(session(), steps().exchange(read_m_frame(1)))), "JOURNAL_FENCED_OR_EXECUTION_ENDED");
  EXPECT_EQ(writes_seen(), 0U);
}

TEST_F(StepFailure, AGateRefusalOfAWriteIsAFencedRejectAndAClosedSocket) {
  // M6 = 1 is in the site's allowlist, but the confirmation names M5.
  test_support::FakeRequest other = write_m5_frame(1);
  other.index = 6;
  const journal::RejectEntry entry = rejected(run(session(), steps().exchange(other)));
  EXPECT_EQ(entry.code, "CONFIRMATION_TARGET_MISMATCH");
  EXPECT_TRUE(entry.fenced);
  EXPECT_EQ(state().fence_reason(), "CONFIRMATION_TARGET_MISMATCH");
  expect_closed_on_record("CONFIRMATION_TARGET_MISMATCH");
  EXPECT_TRUE(pending_journal_ids().empty());
  EXPECT_EQ(writes_seen(), 0U);
}

TEST_F(StepFailure, AnotherOperationsUnresolvedWriteFencesBeforeAnyIntent) {
  // Another operation registered its write after this one opened.
  const profile::SessionBinding other = write_binding("op-other", "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a99");
  ASSERT_TRUE(settlement::record_write_may(context(), other, profile::binding_sha256(other), std::string(32, 'a'),
                                           test_support::kTestNowMs));
  const journal::RejectEntry entry = rejected(run(session(), steps().exchange(write_m5_frame(1))));
  EXPECT_EQ(entry.code, "NATIVE_UNRESOLVED_WRITE_FENCE");
  EXPECT_TRUE(entry.fenced);
  EXPECT_EQ(state().steps().size(), 3U) << "no intent";
  expect_closed_on_record("NATIVE_UNRESOLVED_WRITE_FENCE");
  EXPECT_EQ(writes_seen(), 0U);
}

TEST_F(StepFailure, ARegistryThatCannotRecordTheWriteRefusesItBeforeAnyIntent) {
  const util::Bytes write = steps().exchange(write_m5_frame(1));
  platform::faults::reset();
  // The registry's "write_may" record is the step's first write.
  platform::faults::fail_call(FaultKind::write, 1, platform::win_error::disk_full);
  const journal::RejectEntry entry = rejected(run(session(), write));
  platform::faults::reset();
  EXPECT_EQ(entry.code, "WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT");
  EXPECT_TRUE(entry.fenced);
  EXPECT_EQ(state().steps().size(), 3U) << "no intent";
  expect_closed_on_record("WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT");
  EXPECT_EQ(writes_seen(), 0U);
}

// The write step's durable writes after its registry record (a record and
// its anchor), counted from the first: the intent event and its anchor, the
// may-marker file, the may event and its anchor, the observation and its
// anchor, the receipt and its anchor.
constexpr std::uint64_t kRegistryWrites = 2;
struct FailedWrite {
  std::string_view name;
  std::uint64_t nth_write;
  bool reached_plc;
  bool may_kept;  // the step's may event is journaled
  bool observation_kept;
  bool evidence_kept;
};

class StepWriteFailure : public StepFailure, public ::testing::WithParamInterface<FailedWrite> {};

TEST_P(StepWriteFailure, LeavesWhatItMustAndNeverRunsTheStepAgain) {
  const FailedWrite& row = GetParam();
  const util::Bytes write = steps().exchange(write_m5_frame(1));
  platform::faults::reset();
  platform::faults::fail_call(FaultKind::write, kRegistryWrites + row.nth_write, platform::win_error::disk_full);
  EXPECT_EQ(code_of(run(session(), write)), "STORE_WRITE_UNCERTAIN");
  platform::faults::reset();

  EXPECT_EQ(pending_journal_ids(), std::vector<std::string>{session().journal().journal_id()})
      << "the registered write stays";
  EXPECT_EQ(writes_seen(), row.reached_plc ? 1U : 0U);
  EXPECT_TRUE(state().fenced());
  const journal::StepEntry* step = state().find_step("io-4");
  if (row.nth_write == 1) {
    EXPECT_EQ(step, nullptr);
  } else {
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->may, row.may_kept);
    EXPECT_EQ(step->observation.has_value(), row.observation_kept);
    EXPECT_FALSE(step->receipt);
  }
  EXPECT_EQ(session().uncommitted_evidence().has_value(), row.evidence_kept);

  // Sent again, the step is never run a second time.
  const auto again = run(session(), write);
  EXPECT_FALSE(again);
  EXPECT_EQ(writes_seen(), row.reached_plc ? 1U : 0U);
  // The poisoned journal does not open again; whatever it holds stays unresolved.
  const std::string dir = session().journal().dir();
  running_.reset();
  EXPECT_EQ(code_of(journal::Journal::reopen(dir)), "PERSISTENCE_UNCERTAIN_MARKER_PRESENT");
}

std::string name_of_failedwrite(const ::testing::TestParamInfo<FailedWrite>& entry) {
  return std::string(entry.param.name);
}

INSTANTIATE_TEST_SUITE_P(Steps, StepWriteFailure,
                         ::testing::Values(FailedWrite{"intent", 1, false, false, false, false},
                                           FailedWrite{"may_marker", 3, false, false, false, false},
                                           FailedWrite{"may_event", 4, false, false, false, false},
                                           FailedWrite{"observation", 6, true, true, false, true},
                                           FailedWrite{"receipt", 8, true, true, true, true}),
                         name_of_failedwrite);

}  // namespace
}  // namespace kestrane::owner::testing
