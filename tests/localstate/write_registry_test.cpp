/*
 * Tests opening the write registry and probing endpoint locks under a DataRootTest data root. The
 * first open of a registry with no records writes one rebuilt record taken from the journals on
 * disk. Any later open keeps the stored records unchanged. Opening fails when a file stands where
 * the registry folder should be, or when another handle holds it. An endpoint lock is one file per
 * address and port, held while its handle lives, and busy against the same process and against a
 * child process.
 */
#include "localstate/write_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chained_log/log_lock.h"
#include "localstate/endpoint_lock.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "native_test_support.h"
#include "platform/test_hooks.h"
#include "support/fake_plc/native_peer.h"
#include "support/machines/registry_fixtures.h"

namespace kestrane::localstate::testing {
namespace {

using test_support::FixtureOperation;
using test_support::JournalShape;
using test_support::kTestNowMs;
using test_support::registry_records;

class WriteRegistryTest : public DataRootTest {};

// A rebuilt record carries an empty journal_dir and no disposition id, unlike a record for a
// single operation.
RegistryRecord rebuilt(std::vector<PendingWrite> pending, std::uint64_t recorded_unix_ms = kTestNowMs) {
  return RegistryRecord{RegistryKind::rebuilt, "", std::nullopt, recorded_unix_ms, std::move(pending)};
}

// Builds the entry a rebuild is expected to produce: the folder from short_digest_id of the
// operation id, and the journal id from the fixture.
PendingWrite rebuilt_entry(const profile::SessionBinding& binding, std::int64_t now_unix_ms = kTestNowMs) {
  return make_pending_write(short_digest_id(binding.operation_id), binding, profile::binding_sha256(binding),
                            std::string(test_support::kFixtureJournalId), PendingOrigin::rebuilt, now_unix_ms);
}

TEST_F(WriteRegistryTest, TheFirstOpenOnAMachineWithoutJournalsCreatesItWithOneEmptyRebuiltRecord) {
  {
    auto registry = open_write_registry(context(), kTestNowMs);
    ASSERT_TRUE(registry) << code_of(registry);
    EXPECT_EQ(current_pending_writes(*registry), std::vector<PendingWrite>{});
  }
  // The registry handle is out of scope by this point, so the records are read back from disk
  // rather than from memory.
  EXPECT_EQ(registry_records(context()), std::vector{rebuilt({})});
  // Built under a staging name and renamed: nothing else is left beside it.
  EXPECT_EQ(folder_members(context().native), std::vector<std::string>{"write_registry"});
}

TEST_F(WriteRegistryTest, TheFirstOpenRecordsWhatTheJournalsShowAndLaterOpensTakeTheRegistryAsItIs) {
  const auto binding = test_support::write_operation_journal(context(), {"interrupted"}, JournalShape::may_only);
  {
    auto registry = open_write_registry(context(), kTestNowMs);
    ASSERT_TRUE(registry) << code_of(registry);
    EXPECT_EQ(current_pending_writes(*registry), std::vector{rebuilt_entry(binding)});
  }
  // A registry with records is never rebuilt, whatever the journals show now.
  test_support::write_operation_journal(context(), {"another"}, JournalShape::fenced_write);
  // The second open, at a later time and with a new journal present, leaves the single record from
  // kTestNowMs as it was.
  ASSERT_TRUE(open_write_registry(context(), kTestNowMs + 5));
  EXPECT_EQ(registry_records(context()), std::vector{rebuilt({rebuilt_entry(binding)})});
}

TEST_F(WriteRegistryTest, ARegistryThatHoldsNoRecordGetsARebuiltOneBeforeItIsReturned) {
  // An empty log is created first, so the open finds a registry that exists but holds no record.
  ASSERT_TRUE(WriteRegistryLog::create(member("write_registry"), kWriteRegistrySchema, chained_log::kLogLockTimeout));
  const auto binding = test_support::write_operation_journal(context(), {"fenced"}, JournalShape::fenced_write);
  {
    auto registry = open_write_registry(context(), kTestNowMs);
    ASSERT_TRUE(registry) << code_of(registry);
    EXPECT_EQ(current_pending_writes(*registry), std::vector{rebuilt_entry(binding)});
  }
  EXPECT_EQ(registry_records(context()), std::vector{rebuilt({rebuilt_entry(binding)})});
}

TEST_F(WriteRegistryTest, ANegativeClockIsStoredAsZero) {
  const auto binding = test_support::write_operation_journal(context(), {"fenced"}, JournalShape::fenced_write);
  ASSERT_TRUE(open_write_registry(context(), -1));
  // A clock of -1 becomes 0 both in the record time and in the entry's since_unix_ms.
  EXPECT_EQ(registry_records(context()), std::vector{rebuilt({rebuilt_entry(binding, 0)}, 0)});
}

TEST_F(WriteRegistryTest, WhatStandsInPlaceOfTheRegistryIsRefusedAsItIs) {
  make_file(member("write_registry"), "not a folder");
  EXPECT_EQ(code_of(open_write_registry(context(), kTestNowMs)), "SEGMENTED_LOG_NOT_DIRECTORY");
}

TEST_F(WriteRegistryTest, ARegistryHeldElsewhereIsBusyAfterTheLockDeadline) {
  // held stays alive to the end of the test, so the second open waits out the lock deadline and
  // reports busy.
  auto held = open_write_registry(context(), kTestNowMs);
  ASSERT_TRUE(held);
  EXPECT_EQ(code_of(open_write_registry(context(), kTestNowMs)), "MACHINE_LOCK_BUSY");
}

class EndpointLockTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The probe needs the endpoints folder. The last test removes it to get PATH_METADATA_FAILED.
    make_folder(member("endpoints"));
  }
};

TEST_F(EndpointLockTest, AProbeCreatesTheLockFileAndHoldsItWhileItsHandleLives) {
  const std::string path = endpoint_lock_path(context(), "10.20.0.5", 502);
  {
    auto probe = probe_endpoint_lock(context(), "10.20.0.5", 502);
    ASSERT_TRUE(probe) << code_of(probe);
    EXPECT_TRUE(probe->acquired());
    EXPECT_TRUE(test_support::path_exists(path));
    // A second probe in the same process is refused, so the lock is not reentrant for its holder.
    const auto again = probe_endpoint_lock(context(), "10.20.0.5", 502);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->busy()) << "held, also against this process";
    // Port 503 has its own lock file, so it is free while 502 is held.
    EXPECT_TRUE(probe_endpoint_lock(context(), "10.20.0.5", 503).value().acquired()) << "another endpoint";
  }
  EXPECT_TRUE(probe_endpoint_lock(context(), "10.20.0.5", 502).value().acquired()) << "released with its handle";
}

TEST_F(EndpointLockTest, ALockHeldByAnotherProcessIsBusyUntilThatProcessEnds) {
  {
    // The peer holds the lock from another process. Leaving the scope ends it, and the lock
    // becomes free again.
    auto peer = test_support::hold_endpoint("10.20.0.5", 502);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(probe_endpoint_lock(context(), "10.20.0.5", 502).value().busy());
  }
  EXPECT_TRUE(probe_endpoint_lock(context(), "10.20.0.5", 502).value().acquired());
}

TEST_F(EndpointLockTest, TheLockFileMustBeAPlainFileBelowEndpoints) {
  // A symbolic link standing in place of the lock file is refused rather than followed.
  platform::test_hooks::create_symbolic_link(endpoint_lock_path(context(), "10.20.0.5", 502), "C:\\elsewhere.lock");
  EXPECT_EQ(code_of(probe_endpoint_lock(context(), "10.20.0.5", 502)), "REPARSE_PATH_REFUSED");
  test_support::take_away(member("endpoints"));
  EXPECT_EQ(code_of(probe_endpoint_lock(context(), "10.20.0.5", 502)), "PATH_METADATA_FAILED");
}

}  // namespace
}  // namespace kestrane::localstate::testing
