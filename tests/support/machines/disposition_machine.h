#pragma once

// Test-only: a machine on which fence dispositions are applied, on a test's
// private C:. Its data root is installed with a trust policy that lists the
// fixture signer's disposition key, its native state is made by a first
// load, and operations are left on it as their sessions left them: writes
// registered through the real registry, journals written through the real
// journal.

#include <cstdint>
#include <string_view>
#include <utility>

#include "localstate/data_roots.h"
#include "support/machines/data_root.h"
#include "support/machines/journal_fixtures.h"
#include "support/machines/registry_fixtures.h"
#include "support/signers/disposition_signer.h"

namespace kestrane::test_support {

// The operation that valid_disposition_payload() clears, on its own port.
inline const FixtureOperation kDisposedOperation{"op-7f3a", 503};

class DispositionMachine {
 public:
  // Made at `now_unix_ms`, the time its records carry.
  explicit DispositionMachine(std::int64_t now_unix_ms = kTestNowMs);
  // The machine a SavedDrive of one made at `now_unix_ms` put back on this drive.
  static DispositionMachine put_back(std::int64_t now_unix_ms = kTestNowMs);

  const DataRoot& root() const { return root_; }
  const localstate::LocalContext& context() const { return root_.context(); }

  // The operation's write registered before its step, as a session does,
  // and its journal then left of `shape`; may_only is a session killed right
  // after its may event.
  void leave_write(const FixtureOperation& operation, JournalShape shape) const;

 private:
  DispositionMachine(DataRoot root, std::int64_t now_unix_ms) : root_(std::move(root)), now_unix_ms_(now_unix_ms) {}

  DataRoot root_;
  std::int64_t now_unix_ms_;
};

// The valid disposition, for `operation_id` and with `disposition_id`.
DispositionIssue disposition_for(std::string_view operation_id, std::string_view disposition_id);
// The valid disposition, issued a minute before `now_unix_ms` for five minutes.
DispositionIssue disposition_issued_around(std::int64_t now_unix_ms);

}  // namespace kestrane::test_support
