// The deadline watchdog of a session that holds a PLC socket, phase by
// phase: when it fires, it closes the socket through the local cleanup.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/events.h"
#include "platform/clock.h"
#include "support/machines/owner_fixture.h"
#include "support/result_code.h"
#include "support/signers/manifest_fixtures.h"
#include "util/json_parse.h"
#include "watchdog_phases.h"

namespace kestrane::owner::testing {
namespace {

using test_support::code_of;
using test_support::journal_events;
using test_support::OwnerTest;

class WatchdogPhase : public OwnerTest, public ::testing::WithParamInterface<Phase> {};

// Each phase opens a read session, gives it a connected PLC socket and drives the clock to the
// phase's instant. Status is read both before and after watch_deadline, so one phase table checks
// what the session reports and what the watchdog then does.
TEST_P(WatchdogPhase, WithASocket) {
  const Phase& phase = GetParam();
  auto session = open(test_support::valid_read_manifest());
  ASSERT_TRUE(session) << code_of(session);
  session->hold_connected_socket(connect_to_plc());
  platform::test_hooks::drive_clock(phase.now);

  EXPECT_EQ(session->remaining_before_reserve(), phase.before_reserve);
  EXPECT_EQ(*session->status().find("execution_admission_allowed"), util::JsonValue(phase.admission));
  // Before the watchdog runs, the socket is owned in every phase, even past the deadline, so only
  // watch_deadline can end that ownership.
  EXPECT_EQ(*session->status().find("native_socket_owned"), util::JsonValue(true));

  session->watch_deadline();
  EXPECT_EQ(session->deadline_expired(), phase.fires);
  const util::JsonValue status = session->status();
  EXPECT_EQ(*status.find("native_socket_owned"), util::JsonValue(!phase.fires));
  EXPECT_EQ(*status.find("local_deadline_exhausted"), util::JsonValue(phase.fires));
  EXPECT_EQ(*status.find("budget_remaining_us"), budget_value(phase.budget_remaining_us));
  // A phase that does not fire leaves the journal empty: checking the clock writes nothing.
  if (!phase.fires) {
    EXPECT_EQ(session->journal().record_count(), 0U);
    return;
  }
  // Fired: the socket closed through the local cleanup, whose record names the deadline.
  EXPECT_EQ(end_seen_by_plc(), test_support::ConnectionEnd::closed_by_peer);
  EXPECT_EQ(session->journal().state().fence_reason(), "LOCAL_CLEANUP_NOT_SERVER_CLOSE");
  ASSERT_TRUE(session->cleanup_record_bytes());
  // Repeated keys are refused, so a record that carried "reason" twice fails the parse instead of
  // matching either copy.
  const auto record = util::parse_json_text(*session->cleanup_record_bytes(), util::RepeatedKeys::refuse);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record->find("reason"), util::JsonValue("idle_original_deadline"));
  const std::string dir = session->journal().dir();
  // The session is dropped before the journal directory is read back, so the list includes
  // whatever the drop itself writes.
  drop_owner_session(std::move(*session));
  const std::vector<journal::Event> events = journal_events(dir);
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0], journal::Event{journal::Event::Fence{"LOCAL_CLEANUP_NOT_SERVER_CLOSE"}});
  EXPECT_EQ(events[1], (journal::Event{journal::Event::LocalCleanup{journal::CleanupObservation{true, std::nullopt}}}));
}

INSTANTIATE_TEST_SUITE_P(OnTheDrivenClock, WatchdogPhase, ::testing::ValuesIn(phases()), name_of_phase);

}  // namespace
}  // namespace kestrane::owner::testing
