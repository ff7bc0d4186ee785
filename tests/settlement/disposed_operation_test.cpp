/*
 * Tests evaluate_disposed_operation, which identifies the operation a disposition targets from its
 * journal folder, an optional pending-write entry and whether the registry was available. On
 * success it hands the caller the endpoint lock. Without a pending write, the journal folder
 * decides. A complete pending write names the operation, and the journal adds its chain head and
 * fence reason only when its binding matches. An incomplete entry needs a readable journal or the
 * journal's initialization. A live operation is refused whichever way it is found, and so is a
 * journal replaced while the lock is taken, with the lock closed.
 */
#include "settlement/disposed_operation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "localstate/endpoint_lock.h"
#include "localstate/native_names.h"
#include "platform/fault_injection.h"
#include "registry_test_support.h"
#include "support/fake_plc/native_peer.h"
#include "util/path_text.h"

namespace kestrane::settlement::testing {
namespace {

namespace faults = platform::faults;

// Closes the endpoint lock the evaluation handed over.
void release(util::Result<DisposedOperation>& operation) {
  // An error result holds no lock, so only a success is touched.
  if (operation) operation->endpoint_lock = platform::FileHandle();
}

const FixtureOperation kFenced{"op-fenced", 503};
const FixtureOperation kSettled{"op-settled", 503};
// All three fixtures share port 503. kReadOnly is of the read_refresh class and never writes.
const FixtureOperation kReadOnly{"op-read-only", 503, profile::OperationClass::read_refresh};

class DisposedOperationTest : public RegistryTest {
 protected:
  util::Result<DisposedOperation> evaluate(const FixtureOperation& operation,
                                           const std::optional<PendingWrite>& pending = std::nullopt,
                                           bool registry_available = true) const {
    // With registry_available false, the call behaves as when the registry rebuild was deferred.
    // The journal's initialization may then identify the operation.
    return evaluate_disposed_operation(context(), dir_of(operation.operation_id), pending, registry_available);
  }
  std::string journal_path(const FixtureOperation& operation) const {
    return localstate::journal_dir_path(context(), dir_of(operation.operation_id));
  }
  // Whether a session could take the operation's endpoint now.
  bool endpoint_free(const FixtureOperation& operation) const {
    const auto probe = localstate::probe_endpoint_lock(context(), operation.binding().endpoint.ipv4, operation.port);
    return probe && probe->acquired();
  }
  // The journal's log cut short after its last record: it no longer reopens,
  // while its initialization still reads.
  void tear_events(const FixtureOperation& operation) const {
    // Appends one byte after the last record and recreates the file, so the journal no longer
    // reopens while its initialization is untouched.
    const std::string events = util::join_path(journal_path(operation), "events.log");
    util::Bytes bytes = test_support::read_file(events);
    bytes.push_back(0x01);
    test_support::take_away(events);
    test_support::make_file(events, bytes);
    ASSERT_FALSE(journal::Journal::reopen(journal_path(operation)));
  }
  std::string chain_head_of(const FixtureOperation& operation) const {
    const auto journal = journal::Journal::reopen(journal_path(operation));
    return journal ? journal->chain_head() : std::string();
  }
};

TEST_F(DisposedOperationTest, WithoutAPendingWriteAFencedJournalIsDisposedWithItsFactsAndItsEndpointHeld) {
  const profile::SessionBinding binding = journal_of(kFenced, JournalShape::fenced_write);
  const std::string head = chain_head_of(kFenced);
  auto operation = evaluate(kFenced);
  ASSERT_TRUE(operation) << code_of(operation);
  EXPECT_EQ(operation->operation_id, binding.operation_id);
  EXPECT_EQ(operation->device_id, binding.device_id);
  EXPECT_EQ(operation->site_id, binding.site_id);
  EXPECT_EQ(operation->journal_id, std::string(test_support::kFixtureJournalId));
  EXPECT_EQ(operation->binding_sha256, profile::binding_sha256(binding));
  EXPECT_EQ(operation->journal_chain_head, head);
  EXPECT_TRUE(operation->fence_reason.has_value());
  // The held lock makes the endpoint look taken to a new session.
  EXPECT_FALSE(endpoint_free(kFenced)) << "the caller holds the endpoint";
  release(operation);
  EXPECT_TRUE(endpoint_free(kFenced));
}

TEST_F(DisposedOperationTest, WithoutAPendingWriteTheJournalFolderDecides) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool registry_available;
    std::string code;
  };
  // A settled journal with no pending write leaves nothing to clear. A torn journal is unreadable
  // while the registry is available, but with the registry deferred its initialization is enough
  // and the result is OK. A bare folder with no initialization is unreadable in either case.
  const std::vector<Case> cases = {
      {"a settled journal: nothing to clear", [&] { journal_of(kFenced, JournalShape::settled_write); }, true,
       "DISPOSITION_NOTHING_TO_CLEAR"},
      {"no journal folder", [] {}, true, "DISPOSITION_OPERATION_UNKNOWN_TO_NATIVE"},
      {"no journal folder, registry deferred", [] {}, false, "DISPOSITION_OPERATION_UNKNOWN_TO_NATIVE"},
      {"a journal that does not reopen",
       [&] {
         journal_of(kFenced, JournalShape::may_only);
         tear_events(kFenced);
       },
       true, "DISPOSITION_JOURNAL_UNREADABLE"},
      {"registry deferred, a folder without initialization", [&] { test_support::make_folder(journal_path(kFenced)); },
       false, "DISPOSITION_JOURNAL_UNREADABLE"},
      {"registry deferred, a journal that does not reopen: its initialization identifies it",
       [&] {
         journal_of(kFenced, JournalShape::may_only);
         tear_events(kFenced);
       },
       false, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    EXPECT_EQ(code_of(evaluate(kFenced, std::nullopt, c.registry_available)), c.code);
    // In the OK row the result, with the lock inside it, is a temporary that is gone by the end of
    // the EXPECT_EQ statement. The check therefore asserts that refusals leave no lock taken.
    EXPECT_TRUE(endpoint_free(kFenced)) << "no lock is kept after a refusal";
  }
}

TEST_F(DisposedOperationTest, ACompletePendingWriteNamesTheOperationAndTheJournalAddsOnlyWhatMatchesIt) {
  const PendingWrite entry = write_may_entry(kFenced);
  auto gone = evaluate(kFenced, entry);
  ASSERT_TRUE(gone) << code_of(gone);
  EXPECT_EQ(gone->operation_id, kFenced.operation_id);
  EXPECT_EQ(gone->journal_id, entry.journal_id);
  EXPECT_EQ(gone->binding_sha256, entry.binding_sha256);
  // With no journal on disk, nothing is there to give a chain head or a fence reason. The entry's
  // facts stand alone.
  EXPECT_FALSE(gone->journal_chain_head);
  EXPECT_FALSE(gone->fence_reason);
  release(gone);

  // Once a journal with the entry's binding exists, its head and fence reason join the result.
  journal_of(kFenced, JournalShape::fenced_write);
  auto matching = evaluate(kFenced, entry);
  ASSERT_TRUE(matching) << code_of(matching);
  EXPECT_EQ(matching->journal_chain_head, chain_head_of(kFenced));
  EXPECT_TRUE(matching->fence_reason);
  release(matching);

  PendingWrite other_binding = entry;
  // 64 hex characters that match no journal's binding. The entry's digest is kept, and the journal
  // is ignored.
  other_binding.binding_sha256 = std::string(64, 'a');
  auto mismatched = evaluate(kFenced, other_binding);
  ASSERT_TRUE(mismatched) << code_of(mismatched);
  EXPECT_EQ(mismatched->binding_sha256, other_binding.binding_sha256);
  EXPECT_FALSE(mismatched->journal_chain_head) << "a journal of another binding tells nothing";
  EXPECT_FALSE(mismatched->fence_reason);
}

TEST_F(DisposedOperationTest, AnIncompletePendingWriteIsIdentifiedByItsJournalOrItsInitialization) {
  const PendingWrite unreadable = localstate::make_unreadable_pending_write(dir_of(kFenced.operation_id), kTestNowMs);
  // An unreadable entry with no journal gives no binding to name.
  EXPECT_EQ(code_of(evaluate(kFenced, unreadable)), "DISPOSITION_BINDING_UNKNOWN");

  journal_of(kSettled, JournalShape::settled_write);
  const PendingWrite settled_entry = localstate::make_unreadable_pending_write(dir_of(kSettled.operation_id), 0);
  // Without a pending write, a settled journal gives NOTHING_TO_CLEAR. Here the unreadable entry
  // itself is what gets cleared.
  EXPECT_EQ(code_of(evaluate(kSettled, settled_entry)), "OK") << "a pending write is there to clear";

  journal_of(kFenced, JournalShape::may_only);
  tear_events(kFenced);
  // The torn journal still identifies the operation and its binding digest through its
  // initialization, but gives no chain head.
  auto by_init = evaluate(kFenced, unreadable);
  ASSERT_TRUE(by_init) << code_of(by_init);
  EXPECT_EQ(by_init->operation_id, kFenced.operation_id);
  EXPECT_EQ(by_init->binding_sha256, profile::binding_sha256(kFenced.binding()));
  EXPECT_FALSE(by_init->journal_chain_head);
  release(by_init);

  journal_of(kReadOnly, JournalShape::reads_only);
  tear_events(kReadOnly);
  // A torn read-only journal's initialization is not accepted in place of a binding.
  EXPECT_EQ(code_of(evaluate(kReadOnly, localstate::make_unreadable_pending_write(dir_of(kReadOnly.operation_id), 0))),
            "DISPOSITION_BINDING_UNKNOWN")
      << "a read-only operation never wrote";
}

TEST_F(DisposedOperationTest, ALiveOperationIsRefusedWhicheverRouteFindsItsEndpoint) {
  journal_of(kFenced, JournalShape::fenced_write);
  {
    auto session = test_support::hold_endpoint(kFenced.binding().endpoint.ipv4, kFenced.port);
    ASSERT_TRUE(session);
    EXPECT_EQ(code_of(evaluate(kFenced)), "DISPOSITION_OPERATION_LIVE") << "found by the journal";
    EXPECT_EQ(code_of(evaluate(kFenced, write_may_entry(kFenced))), "DISPOSITION_OPERATION_LIVE")
        << "found by the pending write";
  }
  {
    auto session = test_support::hold_journal(journal_path(kFenced));
    ASSERT_TRUE(session);
    EXPECT_EQ(code_of(evaluate(kFenced)), "DISPOSITION_OPERATION_LIVE") << "its journal is held";
  }
  // With the journal torn and the registry deferred, only the initialization names the endpoint,
  // and the held endpoint is still found.
  tear_events(kFenced);
  auto session = test_support::hold_endpoint(kFenced.binding().endpoint.ipv4, kFenced.port);
  ASSERT_TRUE(session);
  EXPECT_EQ(code_of(evaluate(kFenced, std::nullopt, false)), "DISPOSITION_OPERATION_LIVE")
      << "found by the initialization";
}

TEST_F(DisposedOperationTest, AJournalReplacedBeforeTheEndpointLockIsTakenIsRefusedAndTheLockClosed) {
  const FixtureOperation same_endpoint_other{"op-other", kFenced.port};
  journal_of(kFenced, JournalShape::fenced_write);
  journal_of(same_endpoint_other, JournalShape::fenced_write);
  const std::string replacement = journal_path(same_endpoint_other);
  // Resets fault hooks before and after, so a hook set here cannot fire in another test.
  faults::reset();
  // The endpoint lock file is the evaluation's first open that may create.
  faults::before_call(platform::FaultKind::create, 1, [&] {
    test_support::take_away(journal_path(kFenced));
    test_support::copy_folder(replacement, journal_path(kFenced));
  });
  // The swap is caught after the lock is taken, and the lock is closed again, as the endpoint_free
  // check below shows.
  EXPECT_EQ(code_of(evaluate(kFenced)), "DISPOSITION_JOURNAL_UNREADABLE");
  faults::reset();
  EXPECT_TRUE(endpoint_free(kFenced));
}

}  // namespace
}  // namespace kestrane::settlement::testing
