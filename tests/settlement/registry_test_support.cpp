/*
 * Implements NativeRegistry's helpers, which call the product's own registry and disposition
 * functions on a fresh data root, plus the free builders of expected values. register_write and
 * write_may_entry both derive the digest with profile::binding_sha256 from operation.binding() and
 * use the fixture journal id. That way an entry built for comparison equals the one
 * record_write_may lists. record_of stamps every record with kTestNowMs, so it only matches
 * records written at that time.
 */
#include "registry_test_support.h"

#include <utility>

#include "localstate/native_logs.h"
#include "localstate/write_registry.h"
#include "settlement/write_settlement.h"

namespace kestrane::settlement::testing {

// Later helpers write into these members; journal_of puts journals below ops.
NativeRegistry::NativeRegistry() {
  test_support::make_folder(member("ops"));
  test_support::make_folder(member("endpoints"));
}

util::Result<void> NativeRegistry::register_write(const FixtureOperation& operation, std::int64_t now_unix_ms) const {
  const profile::SessionBinding binding = operation.binding();
  return record_write_may(context(), binding, profile::binding_sha256(binding),
                          std::string(test_support::kFixtureJournalId), now_unix_ms);
}

void NativeRegistry::seed_registry(const std::vector<PendingWrite>& pending) const {
  auto registry = localstate::open_write_registry(context(), kTestNowMs);
  ASSERT_TRUE(registry) << code_of(registry);
  // A rebuilt record with no journal folder becomes the newest, so the registry lists exactly
  // `pending` whatever came before.
  ASSERT_TRUE(registry->append(record_of(RegistryKind::rebuilt, "", pending)));
}

void NativeRegistry::record_disposition(std::string journal_dir, std::string disposition_id, std::string operation_id,
                                        std::string device_id, std::string site_id) const {
  // Creates the disposition store on first use, so no set-up call is needed.
  auto dispositions = localstate::open_or_create_native_dispositions(context());
  ASSERT_TRUE(dispositions) << code_of(dispositions);
  localstate::DispositionEntry entry;
  entry.disposition_id = std::move(disposition_id);
  entry.operation_id = std::move(operation_id);
  entry.device_id = std::move(device_id);
  entry.site_id = std::move(site_id);
  entry.journal_dir = std::move(journal_dir);
  ASSERT_TRUE(dispositions->append(entry));
}

PendingWrite write_may_entry(const FixtureOperation& operation, std::int64_t now_unix_ms) {
  const profile::SessionBinding binding = operation.binding();
  return localstate::make_pending_write(dir_of(operation.operation_id), binding, profile::binding_sha256(binding),
                                        std::string(test_support::kFixtureJournalId), PendingOrigin::write_may,
                                        now_unix_ms);
}

RegistryRecord record_of(RegistryKind kind, std::string journal_dir, std::vector<PendingWrite> pending,
                         std::optional<std::string> disposition_id) {
  // Field order is kind, journal folder, disposition id, time, pending entries.
  return RegistryRecord{kind, std::move(journal_dir), std::move(disposition_id), static_cast<std::uint64_t>(kTestNowMs),
                        std::move(pending)};
}

}  // namespace kestrane::settlement::testing
