/*
 * Reads every record of a data root's write registry, builds a fixture operation's binding from
 * its fields, and writes that operation's journal under native\ops, making the ops folder first
 * when it is missing. It also prints registry records and pending writes in their serialized
 * record form for gtest messages.
 */
#include "support/machines/registry_fixtures.h"

#include <gtest/gtest.h>

#include "chained_log/directory_probe.h"
#include "chained_log/segmented_queries.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "support/machines/drive_files.h"
#include "support/test_text.h"
#include "util/json_record.h"

namespace kestrane::test_support {

std::vector<localstate::RegistryRecord> registry_records(const localstate::DataRoots& roots) {
  const auto presence =
      chained_log::probe_log_directory(localstate::native_member_path(roots, localstate::kWriteRegistryMember));
  // A failed probe is treated like an absent directory: both give no records instead of a test
  // failure.
  if (!presence || *presence == chained_log::DirectoryPresence::absent) return {};
  // An open failure is recorded by EXPECT_TRUE and the empty list is still returned.
  const auto registry = localstate::open_native_write_registry(roots, chained_log::TailPolicy::refuse);
  EXPECT_TRUE(registry) << registry.error().code;
  std::vector<localstate::RegistryRecord> records;
  if (registry) {
    chained_log::for_each_held(*registry,
                               [&records](const localstate::RegistryRecord& record) { records.push_back(record); });
  }
  return records;
}

profile::SessionBinding FixtureOperation::binding() const {
  // Only single_write gets the write binding; every other operation class gets the read binding.
  return operation_class == profile::OperationClass::single_write ? write_binding_for(operation_id, port)
                                                                  : read_binding_for(operation_id, port);
}

profile::SessionBinding write_operation_journal(const localstate::DataRoots& roots, const FixtureOperation& operation,
                                                JournalShape shape) {
  const std::string ops = localstate::native_member_path(roots, localstate::kOpsMember);
  if (!path_exists(ops)) make_folder(ops);
  const profile::SessionBinding binding = operation.binding();
  write_journal(localstate::operation_journal_dir(roots, operation.operation_id), binding, shape);
  return binding;
}

}  // namespace kestrane::test_support

namespace kestrane::localstate {

void PrintTo(const RegistryRecord& record, std::ostream* out) {
  *out << test_support::text_of(util::serialize_record_bytes(record));
}

void PrintTo(const PendingWrite& entry, std::ostream* out) {
  *out << test_support::text_of(util::serialize_record_bytes(entry));
}

}  // namespace kestrane::localstate
