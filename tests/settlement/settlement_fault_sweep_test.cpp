// Every registry append of registering and settling writes, with each
// platform call failed in turn, each write torn, the disk stopped after each
// call, and the power cut at each point where the disk changes: what a call reports as done is in the registry; after a
// failure the registry holds what it held before or, when the append's outcome was uncertain, what the call meant to
// write, and nothing else; or it refuses to open, which fences every later write until someone looks.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chained_log/directory_probe.h"
#include "chained_log/segmented_queries.h"
#include "localstate/native_logs.h"
#include "localstate/write_registry.h"
#include "platform/windows_numbers.h"
#include "registry_test_support.h"
#include "settlement/reconciliation.h"
#include "settlement/write_settlement.h"
#include "support/sweeps/crash_sweep.h"
#include "support/sweeps/fault_sweep.h"
#include "support/sweeps/saved_drive.h"

namespace kestrane::settlement::testing {
namespace {

using platform::FaultKind;
using test_support::FaultPoint;
using test_support::FaultScenario;

constexpr std::size_t kKeptBytes[] = {0, 4, 40};
const FixtureOperation kSweptOpA{"op-a", 502};
const FixtureOperation kSweptOpB{"op-b", 503};

// Reading a journal or probing a lock that fails keeps an entry pending, which
// the checks allow for; the reconciliation is therefore swept over the calls
// that change the disk.
constexpr FaultKind kWritingKinds[] = {FaultKind::create,           FaultKind::write,  FaultKind::flush,
                                       FaultKind::create_directory, FaultKind::rename, FaultKind::random};

std::size_t sweep(const FaultScenario& scenario, std::span<const FaultKind> kinds = platform::all_fault_kinds) {
  return test_support::sweep_failing_calls(scenario, kinds, platform::win_error::io_device) +
         test_support::sweep_torn_writes(scenario, kKeptBytes, platform::win_error::disk_full) +
         test_support::sweep_stopping_after_calls(scenario, kinds);
}

// One run of a scenario: the data root its setup made, the registry as the
// setup left it, and what the act reported.
struct SweptRun {
  std::optional<NativeRegistry> native;
  std::vector<RegistryRecord> before;
  std::string outcome;
  // The act reported its record appended.
  bool appended = false;

  void prepare(const test_support::SavedDrive& built) {
    built.put_in_place();
    native.emplace(test_support::DataRoot::put_back());
    before = native->records();
    outcome.clear();
    appended = false;
  }
};

// Done: the registry holds `intended` after what it held. Not done: it holds
// what it held, or, when an append's outcome was uncertain, `intended` after
// it, once the next writer has cut off an append that never returned; or a
// failed append poisoned it, and it refuses to open.
void check_append(const SweptRun& run, const FaultPoint* point, const RegistryRecord& intended) {
  if (point == nullptr) {
    EXPECT_TRUE(run.appended) << run.outcome;
  }
  std::vector<RegistryRecord> after = run.before;
  after.push_back(intended);
  bool opens = false;
  {
    auto next_writer =
        localstate::open_native_write_registry(run.native->context(), chained_log::TailPolicy::cut_unacknowledged);
    opens = next_writer.ok();
    if (!opens) {
      EXPECT_EQ(next_writer.error().code, chained_log::codes::PERSISTENCE_UNCERTAIN_MARKER_PRESENT);
    } else {
      EXPECT_TRUE(next_writer->cut_unacknowledged_tail());
    }
  }
  if (run.appended) {
    ASSERT_TRUE(opens);
    EXPECT_EQ(run.native->records(), after);
  } else if (opens) {
    const auto on_disk = run.native->records();
    EXPECT_TRUE(on_disk == run.before || on_disk == after) << "outcome " << run.outcome;
  }
}

// The registry as `build` leaves it, built once per scenario: making it
// costs more than the append swept, and each run changes only its own copy.
std::shared_ptr<const test_support::SavedDrive> built_once(const std::function<void(const NativeRegistry&)>& build) {
  const test_support::ScopedDrivesRoot drives;
  const NativeRegistry native;
  build(native);
  return std::make_shared<const test_support::SavedDrive>();
}

FaultScenario registering(SweptRun& run) {
  const auto built = built_once(
      [](const NativeRegistry& native) { ASSERT_TRUE(localstate::open_write_registry(native.context(), kTestNowMs)); });
  return {[&run, built] { run.prepare(*built); },
          [&run] {
            run.outcome = code_of(run.native->register_write(kSweptOpB));
            run.appended = run.outcome == "OK";
          },
          [&run](const FaultPoint* point) {
            if (!run.appended) {
              EXPECT_EQ(run.outcome, "WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT");
            }
            check_append(run, point, record_of(RegistryKind::write_may, dir_of("op-b"), {write_may_entry(kSweptOpB)}));
          }};
}

FaultScenario cleaning(SweptRun& run) {
  const auto built =
      built_once([](const NativeRegistry& native) { ASSERT_EQ(code_of(native.register_write(kSweptOpA)), "OK"); });
  return {[&run, built] { run.prepare(*built); },
          [&run] {
            run.outcome = code_of(record_clean(run.native->context(), "op-a", kTestNowMs));
            run.appended = run.outcome == "OK";
          },
          [&run](const FaultPoint* point) {
            check_append(run, point, record_of(RegistryKind::clean, dir_of("op-a"), {}));
          }};
}

FaultScenario reconciling(SweptRun& run) {
  const auto built = built_once([](const NativeRegistry& native) {
    ASSERT_EQ(code_of(native.register_write(kSweptOpA)), "OK");
    native.journal_of(kSweptOpA, JournalShape::settled_write);
  });
  return {[&run, built] { run.prepare(*built); },
          [&run] {
            const auto kept = reconcile_pending_writes(run.native->context(), kSweptOpB.binding(), kTestNowMs);
            run.outcome = code_of(kept);
            run.appended = kept && kept->empty();
            // A failed probe or reopen keeps the entry, unchanged, and appends nothing.
            if (kept && !kept->empty()) {
              EXPECT_EQ(*kept, std::vector{write_may_entry(kSweptOpA)});
            }
          },
          [&run](const FaultPoint* point) {
            check_append(run, point, record_of(RegistryKind::recovered_clean, dir_of("op-a"), {}));
          }};
}

TEST(SettlementFaults, ARegisteredWriteIsOnDiskAndARefusedOneLeavesNothingElse) {
  SweptRun run;
  EXPECT_GT(sweep(registering(run)), 30u);
}

TEST(SettlementFaults, ACleanRecordIsOnDiskWhenReportedAndTheWriteStaysPendingOtherwise) {
  SweptRun run;
  EXPECT_GT(sweep(cleaning(run)), 30u);
}

TEST(SettlementFaults, AReconciledWriteIsSettledOnDiskOrStillPendingNeverLost) {
  SweptRun run;
  EXPECT_GT(sweep(reconciling(run), kWritingKinds), 15u);
}

// The same operations with the power cut at every point where they change the
// disk, under every kind of cut.
TEST(SettlementCrashes, EachRegistryAppendIsOnDiskWhenReportedAndOtherwiseWholeOrRefused) {
  SweptRun run;
  EXPECT_GT(test_support::sweep_power_cuts(test_support::crash_scenario_of(registering(run))), 20u);
  EXPECT_GT(test_support::sweep_power_cuts(test_support::crash_scenario_of(cleaning(run))), 20u);
  EXPECT_GT(test_support::sweep_power_cuts(test_support::crash_scenario_of(reconciling(run))), 20u);
}

}  // namespace
}  // namespace kestrane::settlement::testing
