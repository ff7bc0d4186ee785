#pragma once

// Owner sessions against the fixture world laid out on a test's private C:
// the site policy of revision 1, the one-line trust chain that lists the
// confirming key, and native state loaded once. Both clocks are placed: the
// wall clock at the time the fixtures hold, the monotonic one driven.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "journal/events.h"
#include "owner/owner_session.h"
#include "profile/session_binding.h"
#include "support/fake_plc/fake_plc.h"
#include "support/machines/data_root.h"
#include "support/machines/drive_tree.h"
#include "support/machines/private_drives.h"
#include "util/result.h"

namespace kestrane::test_support {

// Where the driven monotonic clock stands when a test begins.
inline constexpr std::chrono::nanoseconds kSessionClockStart = std::chrono::seconds(1000);

// The binding with another operation id (a read manifest: a write
// confirmation names its operation).
profile::SessionBinding with_operation(profile::SessionBinding binding, std::string operation_id);

// The events of the journal in `dir`, read through the log store.
std::vector<journal::Event> journal_events(std::string_view dir);

// In a child process of a test: the context of the data root its parent laid
// out, with the security the parent's fixture gave the installed tree and
// `native` (test-set security lives in the process that set it).
localstate::LocalContext adopt_fixture_data_root();

class OwnerTest : public PrivateDrivesTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  const localstate::LocalContext& context() const { return root_->context(); }
  const DataRoot& root() const { return *root_; }
  // The native folder as it stands, and the journal folder of an operation.
  Tree native_tree() const { return tree_of(context().native); }
  std::string journal_dir(const profile::SessionBinding& binding) const;
  // Creates the binding's endpoint lock file, so that a later open finds it.
  void make_endpoint_lock_file(const profile::SessionBinding& binding) const;

  // A connection to the fake PLC in the test's private network, as a connect
  // step makes one, and how the fake saw it end.
  platform::Socket connect_to_plc();
  std::optional<ConnectionEnd> end_seen_by_plc() const;

  // open_new and recover_existing under the binding's own digest.
  util::Result<owner::OwnerSession> open(const profile::SessionBinding& binding) const;
  util::Result<owner::OwnerSession> recover(const profile::SessionBinding& binding) const;

 private:
  std::unique_ptr<DataRoot> root_;
  std::unique_ptr<FakePlc> plc_;
};

}  // namespace kestrane::test_support
