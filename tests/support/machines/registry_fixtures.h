#pragma once

// The write registry and the operation journals below native\ops of a data
// root on a test's private drive, for the tests of registering, settling and
// rebuilding writes.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "localstate/data_roots.h"
#include "localstate/write_registry_records.h"
#include "profile/session_binding.h"
#include "support/machines/journal_fixtures.h"
#include "support/signers/confirmation_fixtures.h"

namespace kestrane::test_support {

// Every record native\write_registry holds once opened now, oldest first;
// none when it is absent. A registry that does not open fails the test.
std::vector<localstate::RegistryRecord> registry_records(const localstate::DataRoots& roots);

// The fixture operation `operation_id` at the fixture address and `port`.
struct FixtureOperation {
  std::string operation_id;
  std::uint16_t port = kFixturePort;
  profile::OperationClass operation_class = profile::OperationClass::single_write;

  profile::SessionBinding binding() const;
};

// The operation's journal of `shape` in its own folder below native\ops,
// which is made when missing; its binding.
profile::SessionBinding write_operation_journal(const localstate::DataRoots& roots, const FixtureOperation& operation,
                                                JournalShape shape);

}  // namespace kestrane::test_support

// Failed expectations print registry records in their stored form.
namespace kestrane::localstate {
void PrintTo(const RegistryRecord& record, std::ostream* out);
void PrintTo(const PendingWrite& entry, std::ostream* out);
}  // namespace kestrane::localstate
