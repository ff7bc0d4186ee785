// The deadline watchdog, the time left before the reserve and the owner
// status, phase by phase on the driven clock, and the session fence.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "platform/clock.h"
#include "support/machines/owner_fixture.h"
#include "support/result_code.h"
#include "support/signers/manifest_fixtures.h"
#include "util/json_parse.h"
#include "util/json_writer.h"
#include "watchdog_phases.h"

namespace kestrane::owner::testing {
namespace {

using namespace std::chrono_literals;
using test_support::code_of;
using test_support::kSessionClockStart;
using test_support::OwnerTest;

class WatchdogPhase : public OwnerTest, public ::testing::WithParamInterface<Phase> {};

// The phase table follows from a 25 ms reserve inside the 5,000 ms budget. At the start, 5000 − 25
// gives 4975ms before the reserve. With 30 ms left, 30 − 25 gives 5ms. Once only the reserve is
// left, nothing is reported before it and admission is refused.
TEST_P(WatchdogPhase, WithoutASocket) {
  const Phase& phase = GetParam();
  auto session = open(test_support::valid_read_manifest());
  ASSERT_TRUE(session) << code_of(session);
  platform::test_hooks::drive_clock(phase.now);

  EXPECT_EQ(session->remaining_before_reserve(), phase.before_reserve);
  util::JsonValue status = session->status();
  EXPECT_EQ(*status.find("budget_remaining_us"), budget_value(phase.budget_remaining_us));
  EXPECT_EQ(*status.find("execution_admission_allowed"), util::JsonValue(phase.admission));
  // Even in phases already past the deadline, the status reports the deadline as not exhausted
  // until watch_deadline has run: it reflects the watchdog's verdict, not the clock.
  EXPECT_EQ(*status.find("local_deadline_exhausted"), util::JsonValue(false));

  session->watch_deadline();
  EXPECT_EQ(session->deadline_expired(), phase.fires);
  const journal::JournalState& state = session->journal().state();
  if (!phase.fires) {
    EXPECT_EQ(session->journal().record_count(), 0U);
    return;
  }
  // Fired: one fence event, no cleanup record, and never again.
  EXPECT_EQ(state.fence_reason(), "ORIGINAL_LOCAL_DEADLINE_EXPIRED");
  EXPECT_EQ(session->journal().record_count(), 1U);
  EXPECT_TRUE(state.local_cleanups().empty());
  EXPECT_FALSE(session->cleanup_record_bytes());
  status = session->status();
  EXPECT_EQ(*status.find("local_deadline_exhausted"), util::JsonValue(true));
  EXPECT_EQ(*status.find("execution_admission_allowed"), util::JsonValue(false));
  EXPECT_EQ(*status.find("native_socket_owned"), util::JsonValue(false));
  // The budget keeps following the clock after firing: TwentyMsLeft still reports 20,000 us.
  EXPECT_EQ(*status.find("budget_remaining_us"), budget_value(phase.budget_remaining_us));
  // Moving the clock back to the session start, with the deadline far off again, shows the fence
  // holds: watching adds no second record and reports no time before the reserve.
  platform::test_hooks::drive_clock(kSessionClockStart);
  session->watch_deadline();
  EXPECT_EQ(session->journal().record_count(), 1U);
  EXPECT_FALSE(session->remaining_before_reserve());
}

INSTANTIATE_TEST_SUITE_P(OnTheDrivenClock, WatchdogPhase, ::testing::ValuesIn(phases()), name_of_phase);

class SessionStatus : public OwnerTest {
 protected:
  // EXPECT is used instead of ASSERT because gtest's ASSERT macros can only be used in functions
  // that return void.
  OwnerSession opened() {
    auto session = open(test_support::valid_read_manifest());
    EXPECT_TRUE(session) << code_of(session);
    return std::move(*session);
  }
};

// The serialized text is compared byte for byte, which fixes the key order. The journal summary is
// serialized by the same writer and spliced in, so this test does not depend on the summary's
// content.
TEST_F(SessionStatus, HasEightMembersInKeyOrderAndClaimsNothingOfThePlc) {
  OwnerSession session = opened();
  const util::Bytes bytes = util::serialize_json_value_bytes(session.status());
  const std::string text(bytes.begin(), bytes.end());
  const std::string journal = [&] {
    const util::Bytes summary = util::serialize_json_value_bytes(session.journal().summary().to_value());
    return std::string(summary.begin(), summary.end());
  }();
  EXPECT_EQ(text, R"({"budget_remaining_us":5000000,"control_eligible":false,"execution_admission_allowed":true,)"
                  R"("journal":)" +
                      journal +
                      R"(,"local_deadline_exhausted":false,"native_socket_owned":false,)"
                      R"("operation_class":"read_refresh","physical_plc_verified":false})");
}

TEST_F(SessionStatus, AWriteSessionSaysSo) {
  auto session = open(test_support::valid_write_manifest());
  ASSERT_TRUE(session) << code_of(session);
  EXPECT_EQ(*session->status().find("operation_class"), util::JsonValue("single_write"));
}

// A fence set first keeps its reason: a later expiry still sets deadline_expired but does not
// replace COMMAND_FRAMING_REFUSED.
TEST_F(SessionStatus, AFencedJournalAdmitsNothingAndKeepsItsFirstReason) {
  OwnerSession session = opened();
  session.fence("COMMAND_FRAMING_REFUSED");
  EXPECT_EQ(*session.status().find("execution_admission_allowed"), util::JsonValue(false));
  EXPECT_EQ(session.journal().record_count(), 1U) << "the fence event alone";
  EXPECT_TRUE(session.quarantined_resource_ids().empty());
  EXPECT_FALSE(session.cleanup_record_bytes());

  platform::test_hooks::drive_clock(kDeadline);
  session.watch_deadline();
  EXPECT_TRUE(session.deadline_expired());
  EXPECT_EQ(session.journal().state().fence_reason(), "COMMAND_FRAMING_REFUSED");
}

// A local cleanup with no socket writes no journal record. It ends admission and the time before
// the reserve, and afterwards even a deadline long past neither fires nor sets the exhausted flag.
TEST_F(SessionStatus, OnceCleanedUpTheDeadlineChangesNothing) {
  OwnerSession session = opened();
  (void)session.cleanup_local("shutdown_owner");
  EXPECT_EQ(*session.status().find("execution_admission_allowed"), util::JsonValue(false));
  EXPECT_FALSE(session.remaining_before_reserve());
  platform::test_hooks::drive_clock(kDeadline + 1s);
  session.watch_deadline();
  EXPECT_FALSE(session.deadline_expired());
  EXPECT_EQ(*session.status().find("local_deadline_exhausted"), util::JsonValue(false));
  EXPECT_EQ(session.journal().record_count(), 0U);
}

// Only watch_deadline and remaining_before_reserve run between the two reads of this thread's
// allocation count. The status call afterwards must raise the count, which shows the counter
// registers allocations, so the unchanged count is not from a counter that never moves.
TEST_F(SessionStatus, WhileNothingFiresTheWatchdogAllocatesNothing) {
  OwnerSession session = opened();
  const std::uint64_t before = allocations_on_this_thread();
  session.watch_deadline();
  const auto rest = session.remaining_before_reserve();
  EXPECT_EQ(allocations_on_this_thread(), before);
  EXPECT_EQ(rest, 4975ms);
  EXPECT_FALSE(session.deadline_expired());
  (void)session.status();
  EXPECT_GT(allocations_on_this_thread(), before) << "the count counts";
}

}  // namespace
}  // namespace kestrane::owner::testing
