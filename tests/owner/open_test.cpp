// New opens that succeed, and what they hold, consume and leave behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "journal/directory_records.h"
#include "journal/journal.h"
#include "localstate/native_logs.h"
#include "owner/endpoint_lock.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "settlement/write_settlement.h"
#include "support/machines/owner_fixture.h"
#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/signers/manifest_fixtures.h"

namespace kestrane::owner::testing {
namespace {

using namespace std::chrono_literals;
using profile::SessionBinding;
using test_support::code_of;
using test_support::journal_events;
using test_support::kSessionClockStart;
using test_support::kTestNowMs;
using test_support::OwnerTest;
using test_support::paths_added;
using test_support::Tree;
using test_support::with_operation;

// Fixture for opens that succeed, adding one helper that reads the newest ledger record out of a
// native-state snapshot.
class OwnerOpen : public OwnerTest {
 protected:
  // Hands back a pointer into `native.ledger`, so the snapshot must outlive it; every caller
  // checks it against null before dereferencing.
  const localstate::LedgerEntry* last_ledger_entry(const localstate::NativeState& native) const {
    return chained_log::last_record(native.ledger);
  }
};

TEST_F(OwnerOpen, AReadOpenHoldsItsJournalAndEndpointAndTouchesNoLedger) {
  const SessionBinding binding = test_support::valid_read_manifest();
  // The lock file is made before the snapshot, so it is not counted among the paths the open adds.
  make_endpoint_lock_file(binding);
  const Tree before = native_tree();

  auto session = open(binding);
  ASSERT_TRUE(session) << code_of(session);
  EXPECT_EQ(session->binding(), binding);
  EXPECT_EQ(session->binding_sha256(), profile::binding_sha256(binding));
  // The window begins at the session clock's start and ends 5000 ms after it.
  EXPECT_EQ(session->deadline_window(), (DeadlineWindow{kSessionClockStart, kSessionClockStart + 5000ms, 25ms}));
  EXPECT_FALSE(session->confirmed_write());
  // A read session carries no key-trust bound, so its not-after is the largest int64 value.
  EXPECT_EQ(session->key_trust_not_after_unix(), 9'223'372'036'854'775'807);
  EXPECT_EQ(session->journal().dir(), journal_dir(binding));
  // While the session lives, a second lock of the same endpoint is refused, which shows the open
  // took the endpoint's lock.
  EXPECT_EQ(code_of(lock_endpoint(context(), binding)), "ENDPOINT_LOCKED");

  // Only the journal: no ledger entry, no highwater record, no registry.
  const std::vector<std::string> added = paths_added(before, native_tree());
  // Five paths are added, and each one must lie under ops/, the operation's journal directory.
  ASSERT_EQ(added.size(), 5U);
  for (const std::string& path : added) EXPECT_TRUE(path.starts_with("ops/")) << path;
  // Dropping consumes the session, and the lock attempt right after it must then succeed.
  drop_owner_session(std::move(*session));
  EXPECT_TRUE(lock_endpoint(context(), binding)) << "dropping releases the endpoint";
  // After the drop, the journal's init record still names the binding, and a read open has
  // appended no event.
  const auto init = journal::read_journal_init(journal_dir(binding));
  ASSERT_TRUE(init);
  EXPECT_EQ(init->meta.binding, binding);
  EXPECT_EQ(journal_events(journal_dir(binding)).size(), 0U);
}

// Two operations share one endpoint here and differ only in operation id, so the lock is per
// endpoint and not per operation.
TEST_F(OwnerOpen, OneSessionPerEndpointAlsoWithinOneProcess) {
  const SessionBinding first = with_operation(test_support::valid_read_manifest(), "op-first");
  const SessionBinding second = with_operation(test_support::valid_read_manifest(), "op-second");
  auto held = open(first);
  ASSERT_TRUE(held) << code_of(held);

  // The refused open still leaves a journal for the second operation, holding exactly one Fence
  // event with the refusal's code.
  EXPECT_EQ(code_of(open(second)), "ENDPOINT_LOCKED");
  const std::vector<journal::Event> events = journal_events(journal_dir(second));
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events.front(), journal::Event{journal::Event::Fence{"ENDPOINT_LOCKED"}});

  drop_owner_session(std::move(*held));
  const SessionBinding third = with_operation(test_support::valid_read_manifest(), "op-third");
  // Once the holder is dropped, a further operation on the same endpoint opens.
  EXPECT_EQ(code_of(open(third)), "OK");
}

TEST_F(OwnerOpen, AWriteOpenConsumesItsConfirmationForItsJournal) {
  const SessionBinding binding = test_support::valid_write_manifest();
  auto session = open(binding);
  ASSERT_TRUE(session) << code_of(session);
  const std::string journal_id = session->journal().journal_id();
  drop_owner_session(std::move(*session));

  // State is read after the drop, so what is checked is what the open made durable, not what the
  // session holds in memory.
  const localstate::NativeState native = root().native_state();
  const localstate::LedgerEntry* entry = last_ledger_entry(native);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*entry, (localstate::LedgerEntry{std::string(test_support::kFixtureConfirmationId), binding.operation_id,
                                             profile::binding_sha256(binding), journal_id,
                                             static_cast<std::uint64_t>(kTestNowMs), "10.20.0.5:502"}));
  const localstate::HighwaterRecord* highwater = chained_log::last_record(native.highwater);
  ASSERT_NE(highwater, nullptr);
  // The write's ledger entry is the first, so the highwater points at sequence 1 and carries the
  // ledger chain's current head.
  EXPECT_EQ(highwater->ledger_seq, 1U);
  EXPECT_EQ(highwater->ledger_head, chained_log::log_head(native.ledger).head);

  // The journal reopens under the same binding and the journal id the ledger recorded, which ties
  // the consumed confirmation to this journal.
  const auto reopened = journal::Journal::reopen(journal_dir(binding));
  ASSERT_TRUE(reopened) << code_of(reopened);
  EXPECT_EQ(reopened->meta().binding, binding);
  EXPECT_EQ(reopened->journal_id(), entry->journal_id);
}

TEST_F(OwnerOpen, AWriteSessionHoldsItsConfirmedTargetUntilTheEarlierOfTrustAndKey) {
  const SessionBinding binding = test_support::valid_write_manifest();
  auto session = open(binding);
  ASSERT_TRUE(session) << code_of(session);
  const auto& confirmed = session->confirmed_write();
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->device, trust::WriteDevice::M);
  EXPECT_EQ(confirmed->index, 5U);
  EXPECT_EQ(confirmed->value, 1U);
  EXPECT_EQ(confirmed->issued_unix, test_support::kConfirmationIssuedUnix);
  EXPECT_EQ(confirmed->expires_unix, test_support::kConfirmationIssuedUnix + 60);
  const std::int64_t trust_end = static_cast<std::int64_t>(test_support::kTestNotAfterUnix);
  // The session's trust end is the earlier of the trust policy's not-after and the confirmation
  // key's, e.g. a key that expires before kTestNotAfterUnix sets the bound.
  EXPECT_EQ(session->key_trust_not_after_unix(), std::min(trust_end, confirmed->key_not_after));
}

TEST_F(OwnerOpen, TheWindowStartsBeforeAnyFileIsRead) {
  // The first file the open touches costs 100 ms of the budget.
  platform::faults::reset();
  // The hook fires before the first file open and moves the clock 100 ms forward, so this time
  // falls inside the window.
  platform::faults::before_call(platform::FaultKind::open, 1, [] { platform::test_hooks::advance_clock(100ms); });
  auto session = open(test_support::valid_read_manifest());
  ASSERT_TRUE(session) << code_of(session);
  EXPECT_EQ(session->deadline_window()->start, kSessionClockStart);
  // The start stays at kSessionClockStart, so the 100 ms is charged to the budget: 5,000,000 µs
  // minus 100,000 µs leaves 4,900,000 µs.
  EXPECT_EQ(session->status().find("budget_remaining_us")->as_u64(), 4'900'000U);
}

TEST_F(OwnerOpen, AnOperationRefusedOnRecordCannotBeOpenedAgain) {
  SessionBinding mismatched = test_support::valid_write_manifest();
  // Only the trust policy's seq differs from the valid write manifest, and that alone is refused
  // against the local state.
  mismatched.trust_policy.seq = 2;
  EXPECT_EQ(code_of(open(mismatched)), "MANIFEST_LOCAL_STATE_MISMATCH");

  // Corrected, it passes every check and consumes its confirmation, but its
  // journal cannot be made where the refusal's stands.
  const SessionBinding corrected = test_support::valid_write_manifest();
  // This open consumes the confirmation before it fails on the journal directory that the first
  // refusal left behind.
  EXPECT_EQ(code_of(open(corrected)), "NEW_DIRECTORY_REQUIRED");
  {
    const localstate::NativeState native = root().native_state();
    const localstate::LedgerEntry* entry = last_ledger_entry(native);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->confirmation_id, test_support::kFixtureConfirmationId);
  }
  // A third try is refused on the consumed confirmation, and the journal still holds only the
  // first refusal's fence.
  EXPECT_EQ(code_of(open(corrected)), "CONFIRMATION_ALREADY_CONSUMED");
  const std::vector<journal::Event> events = journal_events(journal_dir(corrected));
  EXPECT_EQ(events,
            (std::vector<journal::Event>{journal::Event{journal::Event::Fence{"MANIFEST_LOCAL_STATE_MISMATCH"}}}));
}

TEST_F(OwnerOpen, AnEarlierWriteSettledCleanDoesNotFenceTheNext) {
  const SessionBinding binding = test_support::valid_write_manifest();
  const SessionBinding earlier = with_operation(binding, "op-earlier");
  // The earlier write is registered 1000 ms before now and settled clean 500 ms before now, so no
  // unsettled write stands in the way of the next open.
  ASSERT_TRUE(settlement::record_write_may(context(), earlier, profile::binding_sha256(earlier), std::string(32, 'a'),
                                           kTestNowMs - 1000));
  ASSERT_TRUE(settlement::record_clean(context(), earlier.operation_id, kTestNowMs - 500));
  EXPECT_EQ(code_of(open(binding)), "OK");
}

TEST_F(OwnerOpen, TheClockMayLagTheHighwaterBy65Seconds) {
  // The last argument lies 65,000 ms past the clock, and the open is still allowed.
  root().consume(1, 1, kTestNowMs, kTestNowMs + 65'000);
  EXPECT_EQ(code_of(open(test_support::valid_write_manifest())), "OK");
}

TEST_F(OwnerOpen, AConsumptionOlderThanAnHourDoesNotCount) {
  // The time given is 3,600,001 ms before now, one ms past an hour, so this consumption is not
  // counted against the open.
  root().consume(1, 60, kTestNowMs - 3'600'001);
  EXPECT_EQ(code_of(open(test_support::valid_write_manifest())), "OK");
}

}  // namespace
}  // namespace kestrane::owner::testing
