// Whole operations against the fake PLC: every step journaled in order, the
// journal reopened afterwards as the next process would find it, and steps
// sent again answered from the journal without a second effect.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "support/machines/plc_operation.h"
#include "support/result_code.h"
#include "util/hex.h"

namespace kestrane::owner::testing {
namespace {

using test_support::code_of;
using test_support::completed;
using test_support::cpu_frame;
using test_support::initial_frame;
using test_support::PlcOperationTest;
using test_support::read_d_frame;
using test_support::read_m_frame;
using test_support::receipt_json;
using test_support::rejected;
using test_support::StepWriter;
using test_support::write_m5_frame;

// On a refused reopen this records a test failure and returns an empty summary, so the comparisons
// that follow fail rather than dereference nothing.
journal::JournalSummary reopened_summary(const std::string& dir) {
  auto reopened = journal::Journal::reopen(dir);
  EXPECT_TRUE(reopened) << code_of(reopened);
  return reopened ? reopened->summary() : journal::JournalSummary{};
}

using localstate::RegistryKind;

// Absent and JSON-null fields both read as "null", and a non-string value reads as "?", so a
// wrongly typed field never compares equal to the expected text.
std::string text_in(const util::JsonValue& receipt, std::string_view key) {
  const util::JsonValue* value = receipt.find(key);
  if (value == nullptr || value->is_null()) return "null";
  return value->as_string() != nullptr ? *value->as_string() : "?";
}

class OperationRun : public PlcOperationTest {
 protected:
  // The kinds of the registry's newest `count` records.
  std::vector<RegistryKind> last_registry_kinds(std::size_t count) const {
    const std::vector<RegistryKind> kinds = registry_kinds();
    // The count is clamped to the registry's size: asking for 2 of 1 record returns that one
    // record.
    return {kinds.end() - static_cast<std::ptrdiff_t>(std::min(count, kinds.size())), kinds.end()};
  }
};

TEST_F(OperationRun, AReadRefreshRunsOpenInitialCpuReadsAndClose) {
  start_plc();
  const profile::SessionBinding binding = read_binding();
  OwnerSession session = open_session(binding);
  StepWriter steps(binding);
  const std::vector<util::Bytes> sent = {steps.open(),
                                         steps.exchange(initial_frame()),
                                         steps.exchange(cpu_frame()),
                                         steps.exchange(read_d_frame(1)),
                                         steps.exchange(read_m_frame(2)),
                                         steps.close()};
  std::vector<journal::StepRecord> records;
  // Each step must complete, and records are kept in send order, so back() is the close step's
  // record.
  for (const util::Bytes& step : sent) records.push_back(completed(run(session, step)));
  for (const journal::StepRecord& record : records) {
    EXPECT_EQ(text_in(receipt_json(record), "outcome"), "COMPLETE") << record.request.io_id;
  }
  EXPECT_EQ(text_in(receipt_json(records.back()), "grammar_close_status"), "COMPLETE");
  EXPECT_EQ(text_in(receipt_json(records.back()), "error_code"), "null");
  EXPECT_TRUE(registry_kinds().empty()) << "a read registers nothing";
  // The close step leaves the session's socket closed.
  EXPECT_TRUE(session.socket_closed());

  const test_support::FakePlcRecord seen = plc().record();
  ASSERT_EQ(seen.connections.size(), 1U);
  // There is one connection, and only the four exchanges put frames on it, so the open and close
  // steps send no frame to the PLC.
  EXPECT_EQ(seen.connections.front().frames.size(), 4U);

  const std::string dir = session.journal().dir();
  drop_owner_session(std::move(session));
  const journal::JournalSummary summary = reopened_summary(dir);
  EXPECT_EQ(summary.status, journal::JournalStatus::receipts_committed);
  EXPECT_FALSE(summary.fenced);
  // Six steps were sent, and none was refused.
  EXPECT_EQ(summary.step_count, 6U);
  EXPECT_EQ(summary.rejected_count, 0U);
  // Intent, may, observation and receipt of each step.
  EXPECT_EQ(summary.record_count, 24U);
}

// The receipt names the step by the digest of its bytes as they came in, the
// digest the step's may event and record name too.
TEST_F(OperationRun, EveryReceiptNamesTheDigestOfItsStepAsSent) {
  start_plc();
  const profile::SessionBinding binding = read_binding();
  OwnerSession session = open_session(binding);
  StepWriter steps(binding);
  for (const util::Bytes& step : {steps.open(), steps.exchange(initial_frame()), steps.close()}) {
    const journal::StepRecord record = completed(run(session, step));
    // Both the receipt JSON and the record's own field must equal the SHA-256 hex of the exact
    // bytes passed to run.
    EXPECT_EQ(text_in(receipt_json(record), "original_step_sha256"), util::sha256_hex(step)) << record.request.io_id;
    EXPECT_EQ(record.original_step_sha256, util::sha256_hex(step)) << record.request.io_id;
  }
}

// The session keeps the call timeouts it set on its socket: a step with the
// same time left as the one before sets none, one with less left sets both.
TEST_F(OperationRun, AStepSetsTheSocketTimeoutsOnlyWhereItsTimeLeftChanged) {
  start_plc();
  auto [session, steps] = running_after_cpu(read_binding());
  // This counts the socket-option calls seen by the fault-injection layer, so the difference
  // across one step is the number of options that step set.
  const auto options_set = [] { return platform::faults::calls(platform::FaultKind::socket_option); };
  std::uint64_t before = options_set();
  completed(run(session, steps.exchange(read_d_frame(1))));
  EXPECT_EQ(options_set() - before, 0u) << "the clock stood still since the cpu step";
  // Moving the clock by 1 ms changes the time left, so the next step must set its timeouts again.
  platform::test_hooks::advance_clock(std::chrono::milliseconds(1));
  before = options_set();
  completed(run(session, steps.exchange(read_m_frame(2))));
  EXPECT_EQ(options_set() - before, 2u) << "a send and a receive timeout";
  completed(run(session, steps.close()));
}

TEST_F(OperationRun, ASingleWriteWritesOnceReadsItBackAndSettlesTheRegistry) {
  start_plc();
  const profile::SessionBinding binding = write_binding();
  auto [session, steps] = running_after_cpu(binding);
  const journal::StepRecord write = completed(run(session, steps.exchange(write_m5_frame(1))));
  // The write's receipt carries the confirmation id from the binding it was opened under.
  EXPECT_EQ(text_in(receipt_json(write), "write_confirmation_id"), binding.write_confirmation->confirmation_id);
  completed(run(session, steps.exchange(read_m_frame(2))));
  const journal::StepRecord close = completed(run(session, steps.close()));
  EXPECT_EQ(text_in(receipt_json(close), "grammar_close_status"), "COMPLETE");

  // Registered before its intent, settled after the clean close.
  EXPECT_EQ(last_registry_kinds(2), (std::vector<RegistryKind>{RegistryKind::write_may, RegistryKind::clean}));
  // A clean settlement leaves no journal pending a disposition.
  EXPECT_TRUE(pending_journal_ids().empty());
  EXPECT_EQ(writes_seen(), 1U);
  // The write of M5 set bit 5 only: the fake PLC's M word is exactly 1 << 5 = 32, and only one
  // write reached it.
  EXPECT_EQ(plc().record().memory.m, std::uint64_t{1} << 5);

  const std::string dir = session.journal().dir();
  drop_owner_session(std::move(session));
  const journal::JournalSummary summary = reopened_summary(dir);
  EXPECT_EQ(summary.status, journal::JournalStatus::receipts_committed);
  EXPECT_FALSE(summary.fenced);
  // The write, the readback and the close add up to six steps, just as in the read run.
  EXPECT_EQ(summary.step_count, 6U);
}

TEST_F(OperationRun, AWriteClosedWithoutItsReadbackStaysUnresolved) {
  start_plc();
  const profile::SessionBinding binding = write_binding();
  auto [session, steps] = running_after_cpu(binding);
  completed(run(session, steps.exchange(write_m5_frame(1))));
  const journal::StepRecord close = completed(run(session, steps.close()));
  EXPECT_EQ(text_in(receipt_json(close), "outcome"), "COMPLETE");
  // The close itself completes, but its receipt names the missing readback, and the same code
  // becomes the journal's fence reason.
  EXPECT_EQ(text_in(receipt_json(close), "error_code"), "WRITE_UNCONFIRMED_AT_CLOSE");
  EXPECT_EQ(session.journal().state().fence_reason(), "WRITE_UNCONFIRMED_AT_CLOSE");
  // Registered, never settled: later writes on the machine wait for a disposition.
  EXPECT_EQ(last_registry_kinds(1), std::vector<RegistryKind>{RegistryKind::write_may});
  // This journal is left as the only one pending a disposition.
  EXPECT_EQ(pending_journal_ids(), std::vector<std::string>{session.journal().journal_id()});
}

TEST_F(OperationRun, AWriteFollowedByAFrameTheGrammarRefusesStaysUnresolved) {
  start_plc();
  const profile::SessionBinding binding = write_binding();
  auto [session, steps] = running_after_cpu(binding);
  completed(run(session, steps.exchange(write_m5_frame(1))));
  // The second write is refused by the grammar and the journal is fenced, and the PLC still sees
  // only the first write.
  const journal::RejectEntry second = rejected(run(session, steps.exchange(write_m5_frame(2))));
  EXPECT_EQ(second.code, "GRAMMAR_SECOND_WRITE");
  EXPECT_TRUE(second.fenced);
  const auto close = run(session, steps.close());
  ASSERT_TRUE(close) << code_of(close);
  // After that fence, close yields a cleanup receipt instead of an ordinary step record.
  EXPECT_TRUE(std::holds_alternative<StepOutcome::CleanupReceipt>(close->value));
  EXPECT_EQ(last_registry_kinds(1), std::vector<RegistryKind>{RegistryKind::write_may});
  EXPECT_EQ(pending_journal_ids(), std::vector<std::string>{session.journal().journal_id()});
  EXPECT_EQ(writes_seen(), 1U);
}

TEST_F(OperationRun, AStepSentAgainIsAnsweredFromTheJournalAndWritesNothing) {
  start_plc();
  const profile::SessionBinding binding = write_binding();
  auto [session, steps] = running_after_cpu(binding);
  const util::Bytes write = steps.exchange(write_m5_frame(1));
  const journal::StepRecord first = completed(run(session, write));
  const std::uint64_t records = session.journal().record_count();
  const std::size_t registry_records = registry_kinds().size();
  // Sending the same bytes again returns a record equal to the first one, and appends no journal
  // record, no PLC write and no registry record.
  EXPECT_EQ(completed(run(session, write)), first);
  EXPECT_EQ(session.journal().record_count(), records);
  EXPECT_EQ(writes_seen(), 1U);
  EXPECT_EQ(registry_kinds().size(), registry_records);
}

TEST_F(OperationRun, ARefusedStepSentAgainGetsTheSameEntry) {
  start_plc();
  const profile::SessionBinding binding = read_binding();
  OwnerSession session = open_session(binding);
  StepWriter steps(binding);
  const util::Bytes early_close = steps.close();
  const journal::RejectEntry entry = rejected(run(session, early_close));
  // A close sent before any open is refused without a fence, so the session can go on.
  EXPECT_EQ(entry.code, "CLOSE_WITHOUT_OPEN_NO_EFFECT");
  EXPECT_FALSE(entry.fenced);
  const std::uint64_t records = session.journal().record_count();
  // The retry gets an equal entry and adds no record, so refusals are answered from the journal as
  // completed steps are.
  EXPECT_EQ(rejected(run(session, early_close)), entry);
  EXPECT_EQ(session.journal().record_count(), records);
  // The refusal took its sequence number; the operation goes on with the next.
  completed(run(session, steps.open()));
}

}  // namespace
}  // namespace kestrane::owner::testing
