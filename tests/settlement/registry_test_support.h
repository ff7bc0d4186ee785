#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "localstate/native_names.h"
#include "localstate/write_registry_records.h"
#include "support/machines/data_root.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/machines/registry_fixtures.h"
#include "support/result_code.h"
#include "util/result.h"

namespace kestrane::settlement::testing {

using localstate::PendingOrigin;
using localstate::PendingWrite;
using localstate::RegistryKind;
using localstate::RegistryRecord;
using test_support::code_of;
using test_support::FixtureOperation;
using test_support::JournalShape;
using test_support::kTestNowMs;

// A freshly installed data root on the current private C:, with the folders a
// first session open makes in `native`, and what the tests do to its registry.
class NativeRegistry {
 public:
  NativeRegistry();
  // One that a SavedDrive of another put back on this drive.
  explicit NativeRegistry(test_support::DataRoot root) : root_(std::move(root)) {}

  const localstate::LocalContext& context() const { return root_.context(); }
  std::string member(std::string_view name) const { return localstate::native_member_path(context(), name); }
  std::vector<RegistryRecord> records() const { return test_support::registry_records(context()); }

  // The operation's journal of `shape` below ops; its binding.
  profile::SessionBinding journal_of(const FixtureOperation& operation, JournalShape shape) const {
    return test_support::write_operation_journal(context(), operation, shape);
  }
  // record_write_may for the operation, with the digest and id of its fixture journal.
  util::Result<void> register_write(const FixtureOperation& operation, std::int64_t now_unix_ms = kTestNowMs) const;
  // A registry whose newest record lists exactly `pending`.
  void seed_registry(const std::vector<PendingWrite>& pending) const;
  // A disposition recorded for `journal_dir`, naming the given operation, device and site.
  void record_disposition(std::string journal_dir, std::string disposition_id, std::string operation_id,
                          std::string device_id, std::string site_id) const;

 private:
  test_support::DataRoot root_;
};

// Each test gets its own C: and NativeRegistry.
class RegistryTest : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    native_.emplace();
  }

  const localstate::LocalContext& context() const { return native_->context(); }
  std::string member(std::string_view name) const { return native_->member(name); }
  std::vector<RegistryRecord> records() const { return native_->records(); }
  profile::SessionBinding journal_of(const FixtureOperation& operation, JournalShape shape) const {
    return native_->journal_of(operation, shape);
  }
  util::Result<void> register_write(const FixtureOperation& operation, std::int64_t now_unix_ms = kTestNowMs) const {
    return native_->register_write(operation, now_unix_ms);
  }
  void seed_registry(const std::vector<PendingWrite>& pending) const { native_->seed_registry(pending); }
  void record_disposition(std::string journal_dir, std::string disposition_id, std::string operation_id,
                          std::string device_id, std::string site_id) const {
    native_->record_disposition(std::move(journal_dir), std::move(disposition_id), std::move(operation_id),
                                std::move(device_id), std::move(site_id));
  }

 private:
  std::optional<NativeRegistry> native_;
};

inline std::string dir_of(std::string_view operation_id) { return localstate::short_digest_id(operation_id); }

// The entry record_write_may makes for the operation's fixture journal.
PendingWrite write_may_entry(const FixtureOperation& operation, std::int64_t now_unix_ms = kTestNowMs);

RegistryRecord record_of(RegistryKind kind, std::string journal_dir, std::vector<PendingWrite> pending,
                         std::optional<std::string> disposition_id = std::nullopt);

}  // namespace kestrane::settlement::testing
