// The step gate as a session meets it: the action rules, the response length,
// the time left, and a write held again against its confirmation and the
// installed site policy.

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "support/machines/data_root.h"
#include "support/machines/plc_operation.h"
#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/signers/site_fixtures.h"

namespace kestrane::owner::testing {
namespace {

using namespace std::chrono_literals;
namespace hooks = platform::test_hooks;
using test_support::code_of;
using test_support::completed;
using test_support::kSessionClockStart;
using test_support::PlcOperationTest;
using test_support::read_d_frame;
using test_support::receipt_json;
using test_support::rejected;
using test_support::StepWriter;
using test_support::write_m5_frame;

// The fixture manifests: a budget of 5,000 ms, a close reserve of 100 ms and
// exchanges of at least 50 ms.
constexpr std::chrono::nanoseconds kDeadline = kSessionClockStart + 5000ms;
// The fixture confirmation expires 50 s after the fixture's now.
constexpr std::int64_t kExpiresMs = (static_cast<std::int64_t>(test_support::kTestNow) + 50) * 1000;

class StepGate : public PlcOperationTest {
 protected:
  void SetUp() override {
    PlcOperationTest::SetUp();
    start_plc();
  }
  void TearDown() override {
    running_.reset();
    PlcOperationTest::TearDown();
  }
  // The returned reference lives in running_ until TearDown or the next call replaces it.
  Running& after_cpu(const profile::SessionBinding& binding) { return running_.emplace(running_after_cpu(binding)); }
  std::optional<Running> running_;
};

// A close before any open is refused without fencing. A second open, by contrast, fences the
// journal and closes the socket.
TEST_F(StepGate, ASecondOpenFencesAndACloseBeforeAnyOpenDoesNot) {
  const profile::SessionBinding binding = read_binding();
  OwnerSession session = open_session(binding);
  StepWriter steps(binding);
  const journal::RejectEntry early = rejected(run(session, steps.close()));
  EXPECT_EQ(early.code, "CLOSE_WITHOUT_OPEN_NO_EFFECT");
  EXPECT_FALSE(session.journal().state().fenced());
  completed(run(session, steps.open()));
  const journal::RejectEntry again = rejected(run(session, steps.open()));
  EXPECT_EQ(again.code, "OPEN_AFTER_CLEANUP_OR_REPEATED");
  EXPECT_TRUE(again.fenced);
  EXPECT_TRUE(session.socket_closed());
}

TEST_F(StepGate, AResponseLengthThatIsNotTheProfilesFences) {
  Running& running = after_cpu(read_binding());
  journal::StepRequest read = running.steps.next(journal::StepAction::exchange);
  read.frame_id = "frame-4";
  read.frame_kind = profile::FrameKind::read_D;
  read.full_frame = test_support::build_request(read_d_frame(1));
  // The declared receive length is one byte more than a successful read_D(1) response. The
  // cross-check against the profile's length refuses it and fences.
  read.expected_rx_len = static_cast<std::uint32_t>(test_support::success_response_length(read_d_frame(1)) + 1);
  const journal::RejectEntry entry = rejected(run(running.session, running.steps.bytes_of(read)));
  EXPECT_EQ(entry.code, "RX_LEN_CROSSCHECK_MISMATCH");
  EXPECT_TRUE(entry.fenced);
}

TEST_F(StepGate, AReadShortOfTimeIsRefusedWithoutEffectAndTheOperationGoesOn) {
  Running& running = after_cpu(read_binding());
  // A read needs the 100 ms close reserve plus one 50 ms exchange, 150 ms in all. At 149 ms left
  // it is refused without effect or fence.
  hooks::drive_clock(kDeadline - 149ms);
  const journal::RejectEntry entry = rejected(run(running.session, running.steps.exchange(read_d_frame(1))));
  EXPECT_EQ(entry.code, "BUDGET_INSUFFICIENT_NO_EFFECT");
  EXPECT_FALSE(entry.fenced);
  // A close needs no budget: 30 ms before the deadline it still runs.
  hooks::drive_clock(kDeadline - 30ms);
  const journal::StepRecord close = completed(run(running.session, running.steps.close()));
  EXPECT_EQ(*receipt_json(close).find("error_code"), util::JsonValue("READ_INCOMPLETE_AT_CLOSE"));
  EXPECT_FALSE(running.session.journal().state().fenced());
}

TEST_F(StepGate, AWriteNeedsTimeForItsReadbackToo) {
  Running& running = after_cpu(write_binding());
  // A write needs two exchanges, the write and its readback, on top of the reserve: 100 + 50 + 50
  // = 200 ms. At 199 ms left it is refused, and at 200 ms it reaches the PLC once.
  hooks::drive_clock(kDeadline - 199ms);
  const journal::RejectEntry entry = rejected(run(running.session, running.steps.exchange(write_m5_frame(1))));
  EXPECT_EQ(entry.code, "BUDGET_INSUFFICIENT_NO_EFFECT");
  EXPECT_FALSE(entry.fenced);
  hooks::drive_clock(kDeadline - 200ms);
  completed(run(running.session, running.steps.exchange(write_m5_frame(1))));
  EXPECT_EQ(writes_seen(), 1U);
}

struct ClockCase {
  std::int64_t now_ms;
  std::string_view code;  // empty: the write runs
};

class ConfirmationClock : public StepGate, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ConfirmationClock, AWriteRunsOnlyWithinItsConfirmationsWindow) {
  Running& running = after_cpu(write_binding());
  // The confirmation window is judged against the wall clock, so only system time is placed here.
  // The driven session clock is left alone.
  hooks::place_system_time(GetParam().now_ms);
  const auto outcome = run(running.session, running.steps.exchange(write_m5_frame(1)));
  if (GetParam().code.empty()) {
    completed(outcome);
  } else {
    const journal::RejectEntry entry = rejected(outcome);
    EXPECT_EQ(entry.code, GetParam().code);
    EXPECT_TRUE(entry.fenced);
  }
}

// Both edges of the confirmation allow 5000 ms of slack, inclusive. Expiry plus 5000 ms still runs
// and plus 5001 ms fences; issue minus 5000 ms runs and minus 5001 ms fences.
INSTANTIATE_TEST_SUITE_P(
    Edges, ConfirmationClock,
    ::testing::Values(ClockCase{kExpiresMs + 5000, ""},
                      ClockCase{kExpiresMs + 5001, "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID"},
                      ClockCase{(static_cast<std::int64_t>(test_support::kConfirmationIssuedUnix) * 1000) - 5000, ""},
                      ClockCase{(static_cast<std::int64_t>(test_support::kConfirmationIssuedUnix) * 1000) - 5001,
                                "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID"}));

TEST_F(StepGate, AWriteAfterTheSitePolicyWasReplacedFences) {
  Running& running = after_cpu(write_binding());
  // Installing another site policy after the operation was bound makes the write's policy check
  // fail. The write fences before reaching the PLC.
  root().install_site(test_support::site_files(3));
  const journal::RejectEntry entry = rejected(run(running.session, running.steps.exchange(write_m5_frame(1))));
  EXPECT_EQ(entry.code, "SITE_POLICY_CHANGED_NO_EFFECT");
  EXPECT_TRUE(entry.fenced);
  EXPECT_EQ(writes_seen(), 0U);
}

TEST_F(StepGate, AWriteToAnotherValueThanConfirmedFences) {
  Running& running = after_cpu(write_binding());
  test_support::FakeRequest zero = write_m5_frame(1);
  // The confirmation names M5 = 1, so writing 0 to the same target is refused and the PLC is never
  // written.
  zero.value = 0;
  EXPECT_EQ(rejected(run(running.session, running.steps.exchange(zero))).code, "CONFIRMATION_TARGET_MISMATCH");
  EXPECT_EQ(writes_seen(), 0U);
}

}  // namespace
}  // namespace kestrane::owner::testing
