// Steps whose native action did not end clean: each is still journaled to its
// receipt, fences the operation, and leaves the socket closed and on record.
// Also the bounds of one journal, and a session recovered over a finished one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/machines/plc_operation.h"
#include "support/result_code.h"

namespace kestrane::owner::testing {
namespace {

using platform::FaultKind;
using test_support::code_of;
using test_support::completed;
using test_support::initial_frame;
using test_support::journal_events;
using test_support::PlcOperationTest;
using test_support::read_d_frame;
using test_support::read_m_frame;
using test_support::receipt_json;
using test_support::rejected;
using test_support::StepWriter;

std::string text_of(const util::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The reasons of the fence events the session's journal holds on disk, once
// the session is dropped.
std::vector<std::string> fences_after_drop(OwnerSession session) {
  const std::string dir = session.journal().dir();
  drop_owner_session(std::move(session));
  std::vector<std::string> reasons;
  for (const journal::Event& event : journal_events(dir)) {
    if (const auto* fence = std::get_if<journal::Event::Fence>(&event.alternative)) reasons.push_back(fence->reason);
  }
  return reasons;
}

class NativeOutcome : public PlcOperationTest {
 protected:
  void TearDown() override {
    platform::faults::reset();
    PlcOperationTest::TearDown();
  }
};

TEST_F(NativeOutcome, AResponseWithTrailingBytesClosesTheSocketAndFences) {
  test_support::FakePlcScript script;
  test_support::set_request_fault(script, 0, 2, test_support::FakePlcFault(test_support::RequestFault::extra_bytes));
  start_plc(std::move(script));
  auto [session, steps] = running_after_cpu(read_binding());
  const journal::StepRecord read = completed(run(session, steps.exchange(read_d_frame(1))));
  const util::JsonValue receipt = receipt_json(read);
  EXPECT_EQ(*receipt.find("outcome"), util::JsonValue("UNKNOWN"));
  EXPECT_EQ(*receipt.find("error_code"), util::JsonValue("RX_TRAILING_BYTES_AFTER_COMPLETE_FRAME"));
  EXPECT_FALSE(receipt.find("native_close")->is_null());
  EXPECT_TRUE(session.journal().state().fenced());
  EXPECT_TRUE(session.socket_closed());
  ASSERT_TRUE(session.cleanup_record_bytes());
  EXPECT_NE(text_of(*session.cleanup_record_bytes()).find(R"("reason":"RX_TRAILING_BYTES_AFTER_COMPLETE_FRAME")"),
            std::string::npos);

  EXPECT_EQ(code_of(run(session, steps.exchange(read_m_frame(2)))), "JOURNAL_FENCED_OR_EXECUTION_ENDED");
  // A close now answers with the record of the close that already happened.
  const auto close = run(session, steps.close());
  ASSERT_TRUE(close) << code_of(close);
  EXPECT_EQ(std::get<StepOutcome::CleanupReceipt>(close->value).bytes, session.cleanup_record_bytes());
  EXPECT_EQ(fences_after_drop(std::move(session)),
            (std::vector<std::string>{"RX_TRAILING_BYTES_AFTER_COMPLETE_FRAME"}));
}

TEST_F(NativeOutcome, AnOpenThatCannotConnectIsJournaledToItsReceiptAndFences) {
  test_support::FakePlcScript script;
  script.listener = test_support::ListenerMode::none;
  start_plc(std::move(script));
  const profile::SessionBinding binding = read_binding();
  OwnerSession session = open_session(binding);
  StepWriter steps(binding);
  const journal::StepRecord open = completed(run(session, steps.open()));
  EXPECT_EQ(open.observation.fault, "NATIVE_CONNECT_FAILED");
  EXPECT_TRUE(open.observation.native_error);
  EXPECT_FALSE(session.socket_opened());
  // No socket was held and no record stored: the close gets an empty answer.
  const auto close = run(session, steps.close());
  ASSERT_TRUE(close) << code_of(close);
  EXPECT_EQ(std::get<StepOutcome::CleanupReceipt>(close->value).bytes, std::nullopt);
  EXPECT_EQ(fences_after_drop(std::move(session)), (std::vector<std::string>{"NATIVE_CONNECT_FAILED"}));
  EXPECT_TRUE(plc().record().connections.empty());
}

TEST_F(NativeOutcome, ACloseWhoseReleaseIsUnconfirmedQuarantinesTheSocket) {
  start_plc();
  auto [session, steps] = running_after_cpu(read_binding());
  completed(run(session, steps.exchange(read_d_frame(1))));
  platform::faults::reset();
  platform::faults::fail_call(FaultKind::socket_close, 1, platform::win_error::general_failure);
  const journal::StepRecord close = completed(run(session, steps.close()));
  EXPECT_EQ(close.observation.fault, "NATIVE_CLOSE_UNCONFIRMED");
  EXPECT_FALSE(close.observation.closed);
  ASSERT_EQ(session.quarantined_resource_ids().size(), 1U);
  EXPECT_EQ(*receipt_json(close).find("quarantined_resource_identifiers"),
            util::JsonValue(util::JsonArray{util::JsonValue(session.quarantined_resource_ids().front())}));
  EXPECT_EQ(fences_after_drop(std::move(session)), (std::vector<std::string>{"NATIVE_CLOSE_UNCONFIRMED"}));
}

TEST_F(NativeOutcome, AReceiptThatIsNotDurableIsReportedByTheCleanup) {
  start_plc();
  auto [session, steps] = running_after_cpu(read_binding());
  platform::faults::reset();
  // The observation event of the read, and with it the journal, fails.
  platform::faults::fail_call(FaultKind::write, 6, platform::win_error::disk_full);
  EXPECT_EQ(code_of(run(session, steps.exchange(read_d_frame(1)))), "STORE_WRITE_UNCERTAIN");
  platform::faults::reset();
  ASSERT_TRUE(session.uncommitted_evidence());
  const util::JsonValue evidence = *session.uncommitted_evidence();
  EXPECT_EQ(*evidence.find("durable_receipt_confirmed"), util::JsonValue(false));
  EXPECT_EQ(*evidence.find("preserved_in_current_process_only"), util::JsonValue(true));
  const util::JsonValue cleanup = session.cleanup_local("cleanup_requested");
  EXPECT_EQ(*cleanup.find("facts")->find("uncommitted_step_evidence"), evidence);
}

TEST_F(NativeOutcome, TheSixtyFourthEntryIsAdmittedAndTheSixtyFifthFences) {
  start_plc();
  const profile::SessionBinding binding = read_binding();
  OwnerSession session = open_session(binding);
  StepWriter steps(binding);
  for (int entry = 1; entry <= 64; ++entry) {
    ASSERT_EQ(rejected(run(session, steps.close())).code, "CLOSE_WITHOUT_OPEN_NO_EFFECT") << entry;
  }
  EXPECT_EQ(code_of(run(session, steps.open())), "JOURNAL_STEP_CAPACITY_REACHED");
  EXPECT_EQ(session.journal().state().fence_reason(), "JOURNAL_STEP_CAPACITY_REACHED");
  EXPECT_TRUE(plc().record().connections.empty());
}

TEST_F(NativeOutcome, ARecoveredSessionAnswersFromTheJournalAndRunsNothingNew) {
  start_plc();
  const profile::SessionBinding binding = read_binding();
  StepWriter steps(binding);
  util::Bytes open;
  journal::StepRecord opened;
  {
    OwnerSession session = open_session(binding);
    open = steps.open();
    opened = completed(run(session, open));
    drop_owner_session(std::move(session));
  }
  auto recovered = recover(binding);
  ASSERT_TRUE(recovered) << code_of(recovered);
  EXPECT_EQ(completed(run(*recovered, open)), opened);
  EXPECT_EQ(code_of(run(*recovered, steps.exchange(initial_frame()))), "REOPENED_NO_EFFECT_ADMISSION");
  // The fake records a connection when its accept returns, which can come after the owner's connect.
  plc().wait_until([](const test_support::FakePlcRecord& r) { return !r.connections.empty(); });
  EXPECT_EQ(plc().record().connections.size(), 1U);
  EXPECT_TRUE(plc().record().connections.front().frames.empty());
}

}  // namespace
}  // namespace kestrane::owner::testing
