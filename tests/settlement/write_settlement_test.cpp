/*
 * Checks how writes are registered and settled in the write registry. Each test starts from the
 * RegistryTest fixture and compares records() with records built by record_of. register_write and
 * record_clean append on success and leave the log unchanged when they refuse.
 * settle_interrupted_dispositions appends one dispositioned record for each pending entry that a
 * matching disposition settles, and it opens the dispositions log only when something is pending.
 */
#include "settlement/write_settlement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "localstate/native_logs.h"
#include "localstate/registry_rebuild.h"
#include "localstate/write_registry.h"
#include "registry_test_support.h"

namespace kestrane::settlement::testing {
namespace {

// Two operations with different journals, so that one's pending write fences the other's.
const FixtureOperation kOpA{"op-a", 502};
const FixtureOperation kOpB{"op-b", 503};

class WriteSettlementTest : public RegistryTest {};

TEST_F(WriteSettlementTest, AWriteIsRegisteredOnceAndRegisteringItAgainKeepsItsOneEntry) {
  // A registration that succeeds appends a write_may record even when its journal already has the
  // one pending entry.
  ASSERT_EQ(code_of(register_write(kOpA)), "OK");
  // Later, for the same journal: the list stays the one entry made first.
  ASSERT_EQ(code_of(register_write(kOpA, kTestNowMs + 7)), "OK");
  const std::vector<PendingWrite> pending{write_may_entry(kOpA)};
  std::vector<RegistryRecord> expected{record_of(RegistryKind::rebuilt, "", {}),
                                       record_of(RegistryKind::write_may, dir_of("op-a"), pending),
                                       record_of(RegistryKind::write_may, dir_of("op-a"), pending)};
  // The repeat was registered 7 ms later, so only its timestamp differs from the first write_may
  // record.
  expected[2].recorded_unix_ms += 7;
  EXPECT_EQ(records(), expected);
}

TEST_F(WriteSettlementTest, AnotherJournalsPendingWriteRefusesTheWriteAndAppendsNothing) {
  ASSERT_EQ(code_of(register_write(kOpA)), "OK");
  const auto before = records();
  // op-a's entry is still pending, so op-b is refused and the log must stay exactly as before.
  EXPECT_EQ(code_of(register_write(kOpB)), "NATIVE_UNRESOLVED_WRITE_FENCE");
  EXPECT_EQ(records(), before);
}

TEST_F(WriteSettlementTest, ACleanRecordDropsOnlyItsJournalsEntryAndIsWrittenEvenWithoutOne) {
  ASSERT_EQ(code_of(register_write(kOpA)), "OK");
  // op-b has no entry, but its clean record is appended anyway and still lists op-a's entry, as
  // all[2] checks.
  ASSERT_EQ(code_of(record_clean(context(), "op-b", kTestNowMs)), "OK");
  ASSERT_EQ(code_of(record_clean(context(), "op-a", kTestNowMs)), "OK");
  const auto all = records();
  // The four records are rebuilt, write_may for op-a, clean for op-b and clean for op-a.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2], record_of(RegistryKind::clean, dir_of("op-b"), {write_may_entry(kOpA)}));
  EXPECT_EQ(all[3], record_of(RegistryKind::clean, dir_of("op-a"), {}));
  // Settled: the next write on any endpoint may register.
  EXPECT_EQ(code_of(register_write(kOpB)), "OK");
}

TEST_F(WriteSettlementTest, ARegistryThatCannotBeUsedRefusesTheWriteWithoutSayingWhy) {
  {
    auto held = localstate::open_write_registry(context(), kTestNowMs);
    ASSERT_TRUE(held);
    // record_clean reports the lock it found held, while register_write folds every failure into
    // one code.
    EXPECT_EQ(code_of(register_write(kOpA)), "WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT") << "busy past its deadline";
    EXPECT_EQ(code_of(record_clean(context(), "op-a", kTestNowMs)), "MACHINE_LOCK_BUSY");
  }
  // Putting a plain file where the registry folder was makes opening it fail in a second way.
  test_support::take_away(member("write_registry"));
  test_support::make_file(member("write_registry"), "not a folder");
  EXPECT_EQ(code_of(register_write(kOpA)), "WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT");
  EXPECT_EQ(code_of(record_clean(context(), "op-a", kTestNowMs)), "SEGMENTED_LOG_NOT_DIRECTORY");
}

TEST_F(WriteSettlementTest, AWriteAfterAnInterruptedDispositionIsRegisteredOnceTheDispositionIsSettled) {
  ASSERT_EQ(code_of(register_write(kOpA)), "OK");
  const auto binding = kOpA.binding();
  // This disposition matches op-a's operation, device and site, so it can settle op-a's entry.
  record_disposition(dir_of("op-a"), "disposition-a", "op-a", binding.device_id, binding.site_id);
  // record_clean leaves interrupted dispositions to the registering and reconciling calls.
  ASSERT_EQ(code_of(record_clean(context(), "op-b", kTestNowMs)), "OK");
  EXPECT_EQ(records().back().pending, std::vector{write_may_entry(kOpA)});

  // Registering op-b first settles op-a's entry with a dispositioned record (all[3]) and then
  // appends op-b's write_may (all[4]), five records in all.
  ASSERT_EQ(code_of(register_write(kOpB)), "OK");
  const auto all = records();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[3], record_of(RegistryKind::dispositioned, dir_of("op-a"), {}, "disposition-a"));
  EXPECT_EQ(all[4], record_of(RegistryKind::write_may, dir_of("op-b"), {write_may_entry(kOpB)}));
}

TEST_F(WriteSettlementTest, ADispositionSettlesAnEntryUnlessTheEntryNamesSomethingElse) {
  const auto binding = kOpA.binding();
  const PendingWrite named = write_may_entry(kOpA);
  // Any disposition in this entry's journal folder settles it, whatever that disposition names,
  // because the entry's journal could not be read.
  const PendingWrite bare = localstate::make_unreadable_pending_write(dir_of("op-bare"), kTestNowMs);
  const PendingWrite other_operation = write_may_entry(kOpB);
  const PendingWrite other_device = write_may_entry({"op-c", 504});
  // Only named and then bare are settled, and each appended record carries the entries still
  // pending. The dispositions that name another operation or another device settle nothing.
  seed_registry({named, bare, other_operation, other_device});
  record_disposition(named.journal_dir, "d-named", "op-a", binding.device_id, binding.site_id);
  record_disposition(bare.journal_dir, "d-bare", "whatever-op", "whatever-device", "whatever-site");
  record_disposition(other_operation.journal_dir, "d-other-op", "op-not-b", binding.device_id, binding.site_id);
  record_disposition(other_device.journal_dir, "d-other-device", "op-c", "another-device", binding.site_id);

  {
    auto registry = localstate::open_write_registry(context(), kTestNowMs);
    ASSERT_TRUE(registry);
    // The scope closes the registry before records() reads the log.
    ASSERT_EQ(code_of(settle_interrupted_dispositions(context(), *registry, kTestNowMs)), "OK");
  }
  const auto all = records();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2], record_of(RegistryKind::dispositioned, named.journal_dir, {bare, other_operation, other_device},
                              "d-named"));
  EXPECT_EQ(all[3],
            record_of(RegistryKind::dispositioned, bare.journal_dir, {other_operation, other_device}, "d-bare"));
}

TEST_F(WriteSettlementTest, SettlingOpensTheDispositionsOnlyWhenSomethingIsPending) {
  auto registry = localstate::open_write_registry(context(), kTestNowMs);
  ASSERT_TRUE(registry);
  test_support::make_file(member("dispositions"), "not a folder");
  // Nothing is pending, so the dispositions member, now a plain file, is never opened.
  EXPECT_EQ(code_of(settle_interrupted_dispositions(context(), *registry, kTestNowMs)), "OK");
  ASSERT_TRUE(registry->append(record_of(RegistryKind::rebuilt, "", {write_may_entry(kOpA)})));
  // With one entry pending, settling opens the dispositions log and reports the file in its place.
  EXPECT_EQ(code_of(settle_interrupted_dispositions(context(), *registry, kTestNowMs)), "SEGMENTED_LOG_NOT_DIRECTORY");
}

TEST_F(WriteSettlementTest, WithoutADispositionsLogNothingIsSettled) {
  seed_registry({write_may_entry(kOpA)});
  auto registry = localstate::open_write_registry(context(), kTestNowMs);
  ASSERT_TRUE(registry);
  EXPECT_EQ(code_of(settle_interrupted_dispositions(context(), *registry, kTestNowMs)), "OK");
  // A head sequence still at 2 shows that settling appended no record.
  EXPECT_EQ(chained_log::log_head(*registry).seq, 2u);
}

}  // namespace
}  // namespace kestrane::settlement::testing
