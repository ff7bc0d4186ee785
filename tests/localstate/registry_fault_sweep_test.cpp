// The write registry's own durable writes (its creation with the rebuilt
// record, and the rebuilt record of a registry found empty) with each
// platform call failed in turn, each write torn, the disk stopped after each
// call, and the power cut at each point where the disk changes: a failure is always reported, and whatever a failure
// leaves is a whole registry, or none, or one that refuses to open, never a registry without the pending write that the
// journals show. A failed read of a journal may make its entry more conservative, never make it go.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chained_log/log_lock.h"
#include "chained_log/segmented_queries.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "localstate/write_registry.h"
#include "native_test_support.h"
#include "platform/windows_numbers.h"
#include "support/machines/registry_fixtures.h"
#include "support/sweeps/crash_sweep.h"
#include "support/sweeps/fault_sweep.h"

namespace kestrane::localstate::testing {
namespace {

using platform::FaultKind;
using test_support::FaultPoint;
using test_support::FaultScenario;
using test_support::JournalShape;
using test_support::kTestNowMs;

constexpr std::size_t kRegistryKeptBytes[] = {0, 4, 40};

struct RegistryRun {
  std::optional<test_support::DataRoot> root;
  // The one interrupted journal below ops, when the scenario has one.
  std::optional<profile::SessionBinding> binding;
  std::string outcome;

  const LocalContext& context() const { return root->context(); }
};

// The calls that change the disk: where reading a journal fails instead, the
// rebuild only lists it more conservatively (the record checks allow for that).
constexpr FaultKind kWritingKinds[] = {FaultKind::create,           FaultKind::write,  FaultKind::flush,
                                       FaultKind::create_directory, FaultKind::rename, FaultKind::random};

std::size_t sweep(const FaultScenario& scenario, std::span<const FaultKind> kinds) {
  return test_support::sweep_failing_calls(scenario, kinds, platform::win_error::io_device) +
         test_support::sweep_torn_writes(scenario, kRegistryKeptBytes, platform::win_error::disk_full) +
         test_support::sweep_stopping_after_calls(scenario, kinds);
}

// The rebuilt record of the one interrupted journal: from the journal as
// reopened, or, when a failed read kept it from reopening, for its folder.
void expect_rebuilt_record(const RegistryRecord& record, const RegistryRun& run) {
  EXPECT_EQ(record.kind, RegistryKind::rebuilt);
  ASSERT_EQ(record.pending.size(), run.binding ? 1u : 0u);
  if (!run.binding) return;
  const profile::SessionBinding& binding = *run.binding;
  const PendingWrite& entry = record.pending.front();
  EXPECT_EQ(entry.journal_dir, short_digest_id(binding.operation_id));
  if (entry.origin == PendingOrigin::rebuilt) {
    EXPECT_EQ(entry,
              make_pending_write(entry.journal_dir, binding, profile::binding_sha256(binding),
                                 std::string(test_support::kFixtureJournalId), PendingOrigin::rebuilt, kTestNowMs));
  }
}

// What the run left under the registry's name is nothing, or a registry that
// holds the rebuilt record (or, when an append failed, none), or one whose
// unfinished append a reader refuses and the next writer cuts off, or one a
// failed append poisoned, which refuses every open; the next open puts right
// everything but the last.
void check_registry(const RegistryRun& run, const FaultPoint* point) {
  if (point == nullptr) {
    EXPECT_EQ(run.outcome, "OK");
  }
  bool refused = false;
  if (test_support::path_exists(native_member_path(run.context(), kWriteRegistryMember))) {
    const auto left = open_native_write_registry(run.context(), chained_log::TailPolicy::refuse);
    refused = !left && !chained_log::may_be_unacknowledged_tail(left.error().code);
    if (run.outcome == "OK") {
      ASSERT_TRUE(left) << code_of(left);
      EXPECT_EQ(chained_log::log_head(*left).seq, 1u);
    }
    if (left && chained_log::log_head(*left).seq > 0) {
      ASSERT_EQ(chained_log::log_head(*left).seq, 1u);
      expect_rebuilt_record(*chained_log::last_record(*left), run);
    }
  }
  const auto next = open_write_registry(run.context(), kTestNowMs);
  EXPECT_EQ(next.ok(), !refused) << code_of(next);
  if (!next) return;
  EXPECT_EQ(chained_log::log_head(*next).seq, 1u);
  expect_rebuilt_record(*chained_log::last_record(*next), run);
}

FaultScenario first_open(RegistryRun& run, bool with_journal) {
  return FaultScenario{[&run, with_journal] {
                         run.root.emplace();
                         run.binding.reset();
                         make_folder(native_member_path(run.context(), kOpsMember));
                         if (!with_journal) return;
                         run.binding = test_support::write_operation_journal(run.context(), {"interrupted"},
                                                                             JournalShape::may_only);
                       },
                       [&run] { run.outcome = code_of(open_write_registry(run.context(), kTestNowMs)); },
                       [&run](const FaultPoint* point) { check_registry(run, point); }};
}

TEST(WriteRegistryFaults, TheFirstOpenCreatesAWholeRegistryOrNoneAndReportsEveryFailure) {
  RegistryRun run;
  EXPECT_GT(sweep(first_open(run, false), platform::all_fault_kinds), 100u);
  EXPECT_GT(sweep(first_open(run, true), kWritingKinds), 50u);
}

TEST(WriteRegistryFaults, AnEmptyRegistryGetsItsRebuiltRecordOrStaysRefusedOrEmpty) {
  RegistryRun run;
  const FaultScenario scenario{
      [&run] {
        run.root.emplace();
        ASSERT_TRUE(WriteRegistryLog::create(native_member_path(run.context(), kWriteRegistryMember),
                                             kWriteRegistrySchema, chained_log::kLogLockTimeout));
        run.binding = test_support::write_operation_journal(run.context(), {"interrupted"}, JournalShape::may_only);
      },
      [&run] { run.outcome = code_of(open_write_registry(run.context(), kTestNowMs)); },
      [&run](const FaultPoint* point) { check_registry(run, point); }};
  EXPECT_GT(sweep(scenario, kWritingKinds), 10u);
}

// The first open with the power cut at every point where it changes the disk,
// under every kind of cut.
TEST(WriteRegistryCrashes, TheFirstOpenLeavesAWholeRegistryOrNoneAfterEveryPowerCut) {
  RegistryRun run;
  EXPECT_GT(test_support::sweep_power_cuts(test_support::crash_scenario_of(first_open(run, true))), 50u);
}

}  // namespace
}  // namespace kestrane::localstate::testing
