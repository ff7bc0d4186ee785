// Applying a disposition with each platform call failed in turn, each write
// torn, the process stopped after each call, and the power cut around each
// call that changes the disk. Whatever the run reported, a pending write never
// leaves the registry unless its disposition is recorded; a reported success
// is all on disk; and the same envelope applied again completes a run that
// stopped after recording the disposition.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "localstate/native_logs.h"
#include "localstate/write_registry.h"
#include "platform/windows_numbers.h"
#include "registry_test_support.h"
#include "settlement/apply_disposition.h"
#include "support/machines/disposition_machine.h"
#include "support/machines/private_drives.h"
#include "support/sweeps/crash_sweep.h"
#include "support/sweeps/fault_sweep.h"
#include "support/sweeps/saved_drive.h"

namespace kestrane::settlement::testing {
namespace {

using platform::FaultKind;
using test_support::kDisposedOperation;

constexpr std::size_t kDispositionKeptBytes[] = {0, 4, 40};
constexpr FaultKind kDispositionWritingKinds[] = {FaultKind::create, FaultKind::create_lock,      FaultKind::write,
                                                  FaultKind::flush,  FaultKind::create_directory, FaultKind::rename,
                                                  FaultKind::random};

// The worst cut, one that leaves zeros where unflushed writes were, and a
// process killed with every write reaching the disk; the log store's own
// sweeps go through the cuts between.
constexpr platform::crash_model::PowerCut kCuts[] = {
    {platform::crash_model::UnflushedNames::lost, platform::crash_model::UnflushedData::lost},
    {platform::crash_model::UnflushedNames::kept, platform::crash_model::UnflushedData::zeroed},
    {platform::crash_model::UnflushedNames::kept, platform::crash_model::UnflushedData::kept}};

// What stands on disk for the operation after a run: whether the registry
// still lists its pending write (or cannot say, not opening), and whether its
// disposition is recorded.
struct Settlement {
  bool pending_or_unknown = true;
  bool recorded = false;
};

Settlement settlement_on_disk(const localstate::LocalContext& context) {
  Settlement found;
  const std::string journal_dir = dir_of(kDisposedOperation.operation_id);
  if (auto registry = localstate::open_native_write_registry(context, chained_log::TailPolicy::refuse)) {
    const auto pending = localstate::current_pending_writes(*registry);
    found.pending_or_unknown = std::any_of(pending.begin(), pending.end(),
                                           [&](const PendingWrite& entry) { return entry.journal_dir == journal_dir; });
  }
  if (auto dispositions = localstate::open_native_dispositions_if_present(context, chained_log::TailPolicy::refuse);
      dispositions && *dispositions) {
    chained_log::for_each_held(**dispositions, [&](const localstate::DispositionEntry& entry) {
      found.recorded = found.recorded || entry.journal_dir == journal_dir;
    });
  }
  return found;
}

// The machine with the operation's write pending, built once: it costs more
// than the disposition swept, and each run changes only its own copy.
std::unique_ptr<test_support::SavedDrive> pending_write_machine() {
  const test_support::ScopedDrivesRoot drives;
  const test_support::DispositionMachine machine;
  machine.leave_write(kDisposedOperation, JournalShape::may_only);
  return std::make_unique<test_support::SavedDrive>();
}

struct DispositionRun {
  std::unique_ptr<test_support::SavedDrive> saved = pending_write_machine();
  std::optional<test_support::DispositionMachine> machine;
  std::optional<util::Result<DispositionOutcome>> first;
  std::size_t resumed = 0;

  void prepare() {
    saved->put_in_place();
    machine.emplace(test_support::DispositionMachine::put_back());
    first.reset();
  }
  util::Result<DispositionOutcome> apply() const {
    return apply_disposition_at(machine->context(), test_support::disposition_envelope_hex(), kTestNowMs);
  }

  // `first_acknowledged`: the first run's success is known to be on disk.
  void check(bool first_acknowledged) {
    const localstate::LocalContext& context = machine->context();
    const bool first_ok = first->ok();
    if (first_ok && first_acknowledged) {
      const Settlement after_first = settlement_on_disk(context);
      EXPECT_FALSE(after_first.pending_or_unknown);
      EXPECT_TRUE(after_first.recorded);
    }
    const auto again = apply();
    if (first_ok && first_acknowledged) {
      EXPECT_EQ(code_of(again), "DISPOSITION_ALREADY_CONSUMED");
    } else if (again) {
      EXPECT_TRUE(again->cleared_pending_write);
      if (again->resumed_after_interruption) ++resumed;
    }
    const Settlement last = settlement_on_disk(context);
    EXPECT_TRUE(last.pending_or_unknown || last.recorded) << "a pending write left without its disposition";
    if (again) {
      EXPECT_FALSE(last.pending_or_unknown);
    }
  }
};

TEST(ApplyDispositionFaults, NoFailedCallClearsAPendingWriteUnrecorded) {
  DispositionRun run;
  const test_support::FaultScenario scenario{[&run] { run.prepare(); }, [&run] { run.first = run.apply(); },
                                             [&run](const test_support::FaultPoint* point) {
                                               if (point == nullptr) {
                                                 ASSERT_TRUE(*run.first) << code_of(*run.first);
                                               }
                                               run.check(true);
                                             }};
  EXPECT_GT(test_support::sweep_failing_calls(scenario, kDispositionWritingKinds, platform::win_error::io_device) +
                test_support::sweep_torn_writes(scenario, kDispositionKeptBytes, platform::win_error::disk_full),
            40u);
}

TEST(ApplyDispositionCrashes, APowerCutOrAKillLosesNothingAcknowledgedAndTheSameEnvelopeCompletesTheRun) {
  DispositionRun run;
  const test_support::CrashScenario scenario{[&run] { run.prepare(); }, [&run] { run.first = run.apply(); },
                                             [&run](const test_support::CrashPoint& point) {
                                               SCOPED_TRACE(test_support::describe(point));
                                               // The model keeps no security: a cut loses the test-set one.
                                               run.machine->root().secure_again();
                                               run.check(true);
                                             }};
  EXPECT_GT(test_support::sweep_power_cuts(scenario, test_support::durable_call_kinds, kCuts), 20u);
  // A cut that keeps everything written is the process killed there.
  EXPECT_GT(run.resumed, 0u) << "some run stopped between recording the disposition and the registry";
}

}  // namespace
}  // namespace kestrane::settlement::testing
