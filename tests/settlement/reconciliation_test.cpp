/*
 * Tests reconcile_pending_writes, which at a session's open either keeps each pending write of the
 * registry or settles it with a recovered_clean or dispositioned record. Each test builds
 * journals, registry entries, held endpoint locks or dispositions with the RegistryTest helpers,
 * then reconciles for the opening session on port 502. It then checks the kept list, the records
 * appended and whether a lock file on port 503 appeared. The earlier operation uses port 503, so
 * that lock file shows whether its endpoint was probed.
 */
#include "settlement/reconciliation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chained_log/format.h"
#include "guards/lock_file.h"
#include "localstate/endpoint_lock.h"
#include "localstate/native_names.h"
#include "registry_test_support.h"
#include "support/fake_plc/native_peer.h"
#include "util/path_text.h"

namespace kestrane::settlement::testing {
namespace {

// The session that is opening, on its own endpoint, and an earlier one on another.
const FixtureOperation kOpening{"opening", 502};
const FixtureOperation kEarlier{"earlier", 503};

class ReconciliationTest : public RegistryTest {
 protected:
  // Always reconciles as the opening session at kTestNowMs, so appended records carry the same
  // time that record_of stamps.
  util::Result<std::vector<PendingWrite>> reconcile() const {
    return reconcile_pending_writes(context(), kOpening.binding(), kTestNowMs);
  }
  // Lock path for the opening binding's address at `port`; tests pass 503 to see whether
  // reconciliation touched the earlier operation's endpoint.
  std::string lock_file(std::uint16_t port) const {
    return localstate::endpoint_lock_path(context(), kOpening.binding().endpoint.ipv4, port);
  }
  // A write registered for the operation, whose journal was then left as `shape`.
  PendingWrite registered(const FixtureOperation& operation, JournalShape shape) const {
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(code_of(register_write(operation)), "OK");
    journal_of(operation, shape);
    // The returned entry is the one record_write_may should have listed, with kTestNowMs as its
    // time.
    return write_may_entry(operation);
  }
};

TEST_F(ReconciliationTest, WithNothingPendingNoJournalOrLockIsTouched) {
  const auto kept = reconcile();
  ASSERT_TRUE(kept) << code_of(kept);
  EXPECT_TRUE(kept->empty());
  // With no registry at all, reconciliation writes one rebuilt record with no journal folder and
  // no pending entries.
  EXPECT_EQ(records(), std::vector{record_of(RegistryKind::rebuilt, "", {})});
  EXPECT_FALSE(test_support::path_exists(lock_file(503)));
}

TEST_F(ReconciliationTest, AWriteWhoseOperationEndedCleanIsSettledAndOneWhoseLockIsHeldByALiveProcessIsKept) {
  const PendingWrite entry = registered(kEarlier, JournalShape::settled_write);
  {
    // Holding port 503's lock stands in for a live session; the scope releases it before the
    // second reconcile.
    auto live = test_support::hold_endpoint(entry.endpoint_ipv4.value(), 503);
    ASSERT_TRUE(live);
    const auto kept = reconcile();
    ASSERT_TRUE(kept) << code_of(kept);
    EXPECT_EQ(*kept, std::vector{entry}) << "a session may still be working on it";
    // Two records: the rebuilt one from registering and the write_may one.
    EXPECT_EQ(records().size(), 2u) << "nothing appended";
  }
  // With the lock free, the settled_write journal lets the entry be dropped with a recovered_clean
  // record.
  const auto kept = reconcile();
  ASSERT_TRUE(kept) << code_of(kept);
  EXPECT_TRUE(kept->empty());
  EXPECT_EQ(records().back(), record_of(RegistryKind::recovered_clean, entry.journal_dir, {}));
}

TEST_F(ReconciliationTest, TheOpeningSessionsOwnEndpointIsNeverProbed) {
  // Same port as the opening session, 502.
  const PendingWrite entry = registered({"earlier-same-endpoint", 502}, JournalShape::settled_write);
  // The opening session holds its endpoint's lock: a probe would find it busy.
  const auto own = localstate::probe_endpoint_lock(context(), entry.endpoint_ipv4.value(), 502);
  ASSERT_TRUE(own && own->acquired());
  const auto kept = reconcile();
  ASSERT_TRUE(kept) << code_of(kept);
  EXPECT_TRUE(kept->empty());
  EXPECT_EQ(records().back().kind, RegistryKind::recovered_clean);
}

TEST_F(ReconciliationTest, AnEntryIsKeptWheneverItsJournalDoesNotShowItSettled) {
  struct Case {
    std::string name;
    std::function<PendingWrite()> build;
  };
  const std::vector<Case> cases = {
      {"the write's effect is unknown: fenced", [&] { return registered(kEarlier, JournalShape::fenced_write); }},
      {"the process stopped after the may event", [&] { return registered(kEarlier, JournalShape::may_only); }},
      {"the journal is gone", [&] { return write_may_entry(kEarlier); }},
      {"the journal holds another binding",
       [&] {
         PendingWrite entry = registered(kEarlier, JournalShape::settled_write);
         // Replacing the entry's digest so it no longer matches the one in the journal.
         entry.binding_sha256 = std::string(64, 'f');
         return entry;
       }},
      {"neither the journal nor its initialization can be read",
       [&] {
         journal_of(kEarlier, JournalShape::settled_write);
         const std::string init =
             util::join_path(localstate::operation_journal_dir(context(), "earlier"), chained_log::kInitializationName);
         // The initialization file is replaced with "{}" content, and the entry is built without
         // the binding fields it would come from.
         test_support::take_away(init);
         test_support::make_file(init, "{}");
         return localstate::make_unreadable_pending_write(dir_of("earlier"), kTestNowMs);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts on a fresh drive and data root; the first TearDown undoes the fixture's own
    // SetUp.
    TearDown();
    SetUp();
    const PendingWrite entry = c.build();
    // The seeded rebuilt record lists only this entry, so nothing else is reconciled.
    seed_registry({entry});
    const std::size_t before = records().size();
    // Kept at every open until a disposition clears it.
    for (int open = 0; open < 2; ++open) {
      const auto kept = reconcile();
      ASSERT_TRUE(kept) << code_of(kept);
      EXPECT_EQ(*kept, std::vector{entry});
    }
    // Keeping an entry appends nothing, on either open.
    EXPECT_EQ(records().size(), before);
  }
}

TEST_F(ReconciliationTest, AnEntryWithoutItsEndpointTakesItFromTheJournal) {
  journal_of(kEarlier, JournalShape::settled_write);
  // This entry carries no endpoint, so the one probed comes from the journal's binding.
  seed_registry({localstate::make_unreadable_pending_write(dir_of("earlier"), kTestNowMs)});
  {
    auto live = test_support::hold_endpoint(kEarlier.binding().endpoint.ipv4, 503);
    ASSERT_TRUE(live);
    EXPECT_EQ(reconcile().value().size(), 1u) << "the journal's endpoint is live";
  }
  EXPECT_TRUE(reconcile().value().empty());
  EXPECT_EQ(records().back().kind, RegistryKind::recovered_clean);
}

TEST_F(ReconciliationTest, AnUnreadableJournalOfAReadOnlyOperationOfItsFolderIsSettledWithoutAProbe) {
  journal_of({"reads", 503, profile::OperationClass::read_refresh}, JournalShape::reads_only);
  // A marker file written by hand into the operation's journal folder.
  test_support::make_file(
      util::join_path(localstate::operation_journal_dir(context(), "reads"), chained_log::kMarkerName), "x");
  seed_registry({localstate::make_unreadable_pending_write(dir_of("reads"), kTestNowMs)});
  EXPECT_TRUE(reconcile().value().empty());
  EXPECT_EQ(records().back(), record_of(RegistryKind::recovered_clean, dir_of("reads"), {}));
  // The read_refresh operation's entry is dropped without creating a lock file on its port.
  EXPECT_FALSE(test_support::path_exists(lock_file(503))) << "no endpoint lock was probed";
}

TEST_F(ReconciliationTest, AnInterruptedDispositionIsSettledFirst) {
  const PendingWrite entry = registered(kEarlier, JournalShape::fenced_write);
  // The fenced entry would be kept on its own; the recorded disposition makes reconcile settle it
  // with a dispositioned record naming that id.
  record_disposition(entry.journal_dir, "disposition-1", "earlier", entry.device_id.value(), entry.site_id.value());
  EXPECT_TRUE(reconcile().value().empty());
  EXPECT_EQ(records().back(), record_of(RegistryKind::dispositioned, entry.journal_dir, {}, "disposition-1"));
}

TEST_F(ReconciliationTest, OnlyTheRegistryItselfFailsAReconciliation) {
  journal_of(kEarlier, JournalShape::may_only);
  {
    // With no registry, reconcile must rebuild from the journals; a held journal makes the rebuild
    // report busy instead of skipping it.
    auto holder = test_support::hold_journal(localstate::operation_journal_dir(context(), "earlier"));
    ASSERT_TRUE(holder);
    EXPECT_EQ(code_of(reconcile()), "WRITE_REGISTRY_REBUILD_BUSY");
  }
  // Once released, the rebuild finds the may_only journal and keeps its entry.
  EXPECT_EQ(reconcile().value().size(), 1u);
  test_support::take_away(member("write_registry"));
  // A plain file where the registry folder belongs fails the open with the log's own error code.
  test_support::make_file(member("write_registry"), "not a folder");
  EXPECT_EQ(code_of(reconcile()), "SEGMENTED_LOG_NOT_DIRECTORY");
}

}  // namespace
}  // namespace kestrane::settlement::testing
