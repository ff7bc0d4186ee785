// Every durable write of the local state, with each platform call failed in
// turn and each write torn: a failure is always reported, what was
// acknowledged is on disk, and what a failure left behind is either whole or
// refused by the next load, never silently repaired. The same writes run
// with the power cut at each point in crash_sweep_test.cpp.

#include "support/sweeps/fault_sweep.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chained_log/directory_probe.h"
#include "chained_log/segmented_queries.h"
#include "localstate/native_state.h"
#include "localstate/policy_loading.h"
#include "native_test_support.h"
#include "platform/windows_numbers.h"
#include "support/sweeps/saved_drive.h"
#include "support/sweeps/sweep_parts.h"

namespace kestrane::localstate::testing {
namespace {

using platform::FaultKind;
using test_support::FaultPoint;
using test_support::FaultScenario;
using test_support::kTestNowMs;

constexpr std::size_t kKeptBytes[] = {0, 4, 40};
constexpr std::uint64_t kSweptConsumedMs = static_cast<std::uint64_t>(kTestNowMs) - 1'000;

// What one run of a scenario built and what its act reported.
struct SweptRun {
  std::optional<test_support::DataRoot> root;
  // Loaded in setup: the act is the write path alone.
  std::optional<test_support::LoadedPolicies> policies;
  std::string outcome;
  bool ledger_entry_acknowledged = false;

  const LocalContext& context() const { return root->context(); }
};

bool present(const SweptRun& run, std::string_view name) {
  const auto presence = chained_log::probe_log_directory(native_member_path(run.context(), name));
  return presence && *presence == chained_log::DirectoryPresence::present;
}

void expect_reported(const SweptRun& run, const FaultPoint* point) {
  EXPECT_EQ(run.outcome != "OK", point != nullptr) << "outcome " << run.outcome;
}

std::size_t sweep(const FaultScenario& scenario, test_support::SweepShare share = {}) {
  return test_support::sweep_failing_calls(scenario, platform::all_fault_kinds, platform::win_error::io_device, 1,
                                           share) +
         test_support::sweep_torn_writes(scenario, kKeptBytes, platform::win_error::disk_full, share);
}

// ---- The first run: ops, endpoints, both logs and the first highwater record.

void check_first_run(const SweptRun& run, const FaultPoint* point) {
  expect_reported(run, point);
  const bool ledger = present(run, "ledger");
  const bool partial = ledger != present(run, "highwater") || ledger != present(run, "ops");
  const std::string again = code_of(run.root->load_native_state());
  if (run.outcome == "OK") {
    EXPECT_EQ(again, "OK");
  }
  if (partial) {
    EXPECT_EQ(again, "NATIVE_STATE_MEMBER_MISSING_OR_ROLLED_BACK") << "a partial first run is never repaired";
  }
  // Half made, or a log poisoned: nothing was recorded yet, and the
  // operator's rule lets `native` be emptied for a first run again, which
  // takes the pending trust update and leaves the refused one on record.
  if (again != "OK") {
    EXPECT_EQ(expect_emptying_gives_a_first_run(*run.root).trust_policy_seq, kPendingTrustSeq);
    EXPECT_EQ(trust_events(run.context()).size(), 1u);
    return;
  }
  const auto records = highwater_records(run.context());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().ledger_seq, 0u);
}

// Each run that a failure leaves refused is emptied and run again: the
// first run's failures run in parts, side by side.
class LocalStateFirstRunFaults : public test_support::SweepPartTest<> {};

TEST_P(LocalStateFirstRunFaults, AFirstRunReportsEveryFailureAndIsLeftWholeOrRefusedUntilEmptied) {
  SweptRun run;
  const test_support::SavedDataRoot updated(record_and_place_trust_updates);
  const FaultScenario scenario{[&run, &updated] {
                                 run.root.emplace(updated.put_in_place());
                                 run.policies = run.root->load_policies();
                               },
                               [&run] { run.outcome = code_of(run.root->load_native_state(*run.policies)); },
                               [&run](const FaultPoint* point) { check_first_run(run, point); }};
  EXPECT_GT(sweep(scenario, share()), 100u);
}

INSTANTIATE_TEST_SUITE_P(Parts, LocalStateFirstRunFaults, test_support::sweep_parts(2), test_support::part_name);

// ---- A later load that records a state moved forward: one highwater append.

void check_forward_move(const SweptRun& run, const FaultPoint* point) {
  expect_reported(run, point);
  const auto highwater = open_native_highwater(run.context(), chained_log::TailPolicy::refuse);
  if (run.outcome == "OK") {
    ASSERT_TRUE(highwater) << highwater.error().code;
  }
  // A failed append poisons the log, and every later open refuses it; any
  // other failure left it as it was.
  if (!highwater) return;
  const auto& records = highwater->current().records();
  ASSERT_EQ(records.size(), run.outcome == "OK" ? 2u : 1u);
  EXPECT_EQ(records.back().site_policy_revision, run.outcome == "OK" ? 2u : 1u);
}

TEST(LocalStateFaults, ALoadThatMovesForwardReportsEveryFailureAndLosesNothing) {
  SweptRun run;
  // Built once: the first load costs more than the load swept.
  const test_support::SavedDataRoot moved_forward([](const test_support::DataRoot& root) {
    root.native_state();
    root.install_site(test_support::site_files(2));
  });
  const FaultScenario scenario{[&run, &moved_forward] {
                                 run.root.emplace(moved_forward.put_in_place());
                                 run.policies = run.root->load_policies();
                               },
                               [&run] { run.outcome = code_of(run.root->load_native_state(*run.policies)); },
                               [&run](const FaultPoint* point) { check_forward_move(run, point); }};
  EXPECT_GT(sweep(scenario), 50u);
}

// ---- A consumption: the ledger entry, then the highwater record that carries its head.

util::Result<void> consume_one(SweptRun& run) {
  auto state = run.root->load_native_state(*run.policies);
  if (!state) return state.error();
  if (auto appended = state->ledger.append(test_support::ledger_entry(2, kSweptConsumedMs)); !appended) return appended;
  run.ledger_entry_acknowledged = true;
  return append_highwater_for_ledger(*state, kTestNowMs);
}

void check_consumption(const SweptRun& run, const FaultPoint* point) {
  expect_reported(run, point);
  bool both_open = false;
  {
    const auto ledger = open_native_ledger(run.context(), chained_log::TailPolicy::refuse);
    if (run.ledger_entry_acknowledged) {
      ASSERT_TRUE(ledger) << ledger.error().code;
      EXPECT_EQ(chained_log::log_head(*ledger).seq, 2u);
    }
    const auto highwater = open_native_highwater(run.context(), chained_log::TailPolicy::refuse);
    if (run.outcome == "OK") {
      ASSERT_TRUE(ledger && highwater);
      const HighwaterRecord* last = chained_log::last_record(*highwater);
      EXPECT_EQ(last->ledger_seq, 2u);
      EXPECT_EQ(last->ledger_head, chained_log::log_head(*ledger).head);
      EXPECT_EQ(last->recorded_unix_ms, static_cast<std::uint64_t>(kTestNowMs));
    }
    both_open = ledger && highwater;
  }
  // An entry whose highwater record failed leaves a longer ledger, which the
  // next load accepts and records.
  if (both_open) {
    EXPECT_EQ(code_of(run.root->load_native_state()), "OK");
  }
}

TEST(LocalStateFaults, AConsumptionReportsEveryFailureAndKeepsWhatWasAcknowledged) {
  SweptRun run;
  // Built once: the first consumption costs more than the one swept.
  const test_support::SavedDataRoot consumed(
      [](const test_support::DataRoot& root) { root.consume(1, 1, kSweptConsumedMs); });
  const FaultScenario scenario{[&run, &consumed] {
                                 run.root.emplace(consumed.put_in_place());
                                 run.policies = run.root->load_policies();
                               },
                               [&run] {
                                 run.ledger_entry_acknowledged = false;
                                 run.outcome = code_of(consume_one(run));
                               },
                               [&run](const FaultPoint* point) { check_consumption(run, point); }};
  EXPECT_GT(sweep(scenario), 50u);
}

// ---- A refused trust update recorded in a trust events log created for it.

const std::string& rejected_update() {
  static const std::string update =
      test_support::chain_file({test_support::trust_lines(test_support::chain_policies(3))[2]});
  return update;
}

void check_recorded_rejection(const SweptRun& run, const FaultPoint* point) {
  // A staged log whose rename fails is renamed again, or found in place.
  const bool absorbable = point != nullptr && (point->kind == FaultKind::rename || point->kind == FaultKind::flush);
  if (!absorbable) {
    EXPECT_EQ(run.outcome != "TRUST_UPDATE_REJECTED", point != nullptr) << "outcome " << run.outcome;
  }
  if (run.outcome == "TRUST_UPDATE_REJECTED") {
    const auto events = trust_events(run.context());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().code, "TRUST_UPDATE_NOT_A_CONTINUATION");
  } else if (run.outcome != "TRUST_UPDATE_REJECTED_NOT_RECORDED" && present(run, "trust_events")) {
    // The update itself could not be read: that is recorded, and returned as itself.
    const auto events = trust_events(run.context());
    ASSERT_EQ(events.size(), 1u) << "outcome " << run.outcome;
    EXPECT_EQ(events.front().code, run.outcome);
    EXPECT_EQ(events.front().updates_sha256, "unreadable");
  }
}

TEST(LocalStateFaults, ARecordedRejectionIsOnDiskWheneverItIsReportedAsRecorded) {
  SweptRun run;
  const FaultScenario scenario{
      [&run] {
        run.root.emplace();
        run.root->place_trust_update(rejected_update());
      },
      [&run] { run.outcome = code_of(load_trust_policy_with_updates(run.context(), kTestNowMs, true)); },
      [&run](const FaultPoint* point) { check_recorded_rejection(run, point); }};
  EXPECT_GT(sweep(scenario), 50u);
}

}  // namespace
}  // namespace kestrane::localstate::testing
