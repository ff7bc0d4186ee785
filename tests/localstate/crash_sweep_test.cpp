// Every durable write of the local state with the power cut at each point
// where it changes the disk, under every cut: no failure is answered as
// success, what was acknowledged is on disk afterwards, and the next load
// shows it or, only while a write was under way, refuses with its code. An
// append that never returned, or the zeros a power cut leaves of it, is cut
// off by the next process that writes to its log, so a cut alone never leaves
// a log that refuses; only a failed call may (its marker poisons the log),
// and a writer so refused changes nothing.

#include "support/sweeps/crash_sweep.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chained_log/directory_probe.h"
#include "chained_log/segmented_queries.h"
#include "localstate/native_state.h"
#include "localstate/policy_loading.h"
#include "native_test_support.h"
#include "support/machines/drive_tree.h"
#include "support/sweeps/saved_drive.h"
#include "support/sweeps/sweep_parts.h"

namespace kestrane::localstate::testing {
namespace {

using test_support::CrashPoint;
using test_support::kTestNowMs;

constexpr std::uint64_t kCutConsumedMs = static_cast<std::uint64_t>(kTestNowMs) - 1'000;

// What one run built and what its act answered.
struct CutRun {
  std::optional<test_support::DataRoot> root;
  std::optional<test_support::LoadedPolicies> policies;  // loaded in setup: the act is the write alone
  std::string outcome;
  std::size_t acknowledged = 0;  // records acknowledged one by one

  const LocalContext& context() const { return root->context(); }
};

// A native log as the next process that writes to it opens it after the cut:
// absent, its records, or the code of its refusal.
template <typename T>
struct Reopened {
  bool absent = false;
  std::optional<std::vector<T>> records;
  std::string refusal;
};

template <typename T>
Reopened<T> reopen_member(const LocalContext& context, std::string_view member, std::string_view schema) {
  const std::string path = native_member_path(context, member);
  const auto presence = chained_log::probe_log_directory(path);
  if (!presence) return {false, std::nullopt, std::string(presence.error().code.text())};
  if (*presence == chained_log::DirectoryPresence::absent) return {true, std::vector<T>{}, ""};
  const test_support::Tree before = test_support::tree_of(path);
  const auto log = chained_log::SegmentedLog<T>::open(path, schema, chained_log::kLogLockTimeout,
                                                      chained_log::TailPolicy::cut_unacknowledged);
  if (!log) {
    EXPECT_EQ(test_support::tree_of(path), before) << "a refused writer changed the log";
    return {false, std::nullopt, std::string(log.error().code.text())};
  }
  std::vector<T> records;
  chained_log::for_each_held(*log, [&records](const T& record) { records.push_back(record); });
  return {false, std::move(records), ""};
}

// The codes a load or an open gave after a cut, for the report.
std::set<std::string> refusals;

void expect_failure_reported(bool succeeded, const CrashPoint& point) {
  if (point.call) {
    EXPECT_FALSE(succeeded) << "a failed call was reported as success";
  }
}

// A log refused after the cut: only a call that failed, and poisoned it,
// leaves one.
void expect_refused_for_a_failed_call(const std::string& refusal, const CrashPoint& point) {
  refusals.insert(refusal);
  EXPECT_TRUE(point.call && !point.stopped) << "refused after a cut alone: " << refusal;
}

// ---- The first run: ops, endpoints, both logs and the first highwater record.

void check_first_run(const CutRun& run, const CrashPoint& point) {
  expect_failure_reported(run.outcome == "OK", point);
  run.root->secure_again();
  const std::string again = code_of(run.root->load_native_state());
  if (run.outcome == "OK") {
    EXPECT_EQ(again, "OK") << "an acknowledged first run is refused";
  }
  if (again != "OK") {
    refusals.insert(again);
    static_cast<void>(expect_emptying_gives_a_first_run(*run.root));
    return;
  }
  const auto highwater = reopen_member<HighwaterRecord>(run.context(), kHighwaterMember, kHighwaterSchema);
  ASSERT_TRUE(highwater.records) << highwater.refusal;
  ASSERT_EQ(highwater.records->size(), 1u);
  EXPECT_EQ(highwater.records->front().ledger_seq, 0u);
}

// A first run makes every native log, and each that a cut leaves refused is
// emptied and run again: its power cuts run in parts, side by side.
class LocalStateFirstRunCrashes : public test_support::SweepPartTest<> {};

TEST_P(LocalStateFirstRunCrashes, AFirstRunIsWholeOrRefusedUntilEmptiedAfterACut) {
  CutRun run;
  const auto runs =
      test_support::sweep_power_cuts({[&run] {
                                        run.root.emplace();
                                        run.policies = run.root->load_policies();
                                      },
                                      [&run] { run.outcome = code_of(run.root->load_native_state(*run.policies)); },
                                      [&run](const CrashPoint& point) { check_first_run(run, point); }},
                                     test_support::durable_call_kinds, platform::crash_model::every_power_cut,
                                     platform::win_error::io_device, share());
  for (const std::string& code : refusals) std::cout << "refused after a cut: " << code << "\n";
  EXPECT_GT(runs, 100u);
}

INSTANTIATE_TEST_SUITE_P(Parts, LocalStateFirstRunCrashes, test_support::sweep_parts(3), test_support::part_name);

// ---- A later load that records a state moved forward: one highwater append.

void check_forward_move(const CutRun& run, const CrashPoint& point) {
  expect_failure_reported(run.outcome == "OK", point);
  run.root->secure_again();
  const auto highwater = reopen_member<HighwaterRecord>(run.context(), kHighwaterMember, kHighwaterSchema);
  if (!highwater.records) {
    refusals.insert(highwater.refusal);
    EXPECT_NE(run.outcome, "OK") << "refused with nothing under way: " << highwater.refusal;
    return;
  }
  const std::vector<HighwaterRecord>& records = *highwater.records;
  ASSERT_EQ(records.size(), run.outcome == "OK" ? 2u : records.size()) << "the acknowledged record is gone";
  ASSERT_TRUE(records.size() == 1 || records.size() == 2);
  EXPECT_EQ(records.back().site_policy_revision, records.size());
  EXPECT_EQ(code_of(run.root->load_native_state()), "OK");
}

TEST(LocalStateCrashes, ALoadThatMovesForwardKeepsItsRecordOnceAcknowledged) {
  CutRun run;
  // Built once: the first load costs more than the load swept.
  const test_support::SavedDataRoot moved_forward([](const test_support::DataRoot& root) {
    root.native_state();
    root.install_site(test_support::site_files(2));
  });
  refusals.clear();
  const auto runs =
      test_support::sweep_power_cuts({[&run, &moved_forward] {
                                        run.root.emplace(moved_forward.put_in_place());
                                        run.policies = run.root->load_policies();
                                      },
                                      [&run] { run.outcome = code_of(run.root->load_native_state(*run.policies)); },
                                      [&run](const CrashPoint& point) { check_forward_move(run, point); }});
  for (const std::string& code : refusals) std::cout << "refused after a cut: " << code << "\n";
  EXPECT_GT(runs, 50u);
}

// ---- A consumption: the ledger entry, then the highwater record that carries its head.

util::Result<void> consume_one_entry(CutRun& run) {
  auto state = run.root->load_native_state(*run.policies);
  if (!state) return state.error();
  if (auto appended = state->ledger.append(test_support::ledger_entry(2, kCutConsumedMs)); !appended) return appended;
  run.acknowledged = 1;
  return append_highwater_for_ledger(*state, kTestNowMs);
}

void check_consumption(const CutRun& run, const CrashPoint& point) {
  expect_failure_reported(run.outcome == "OK", point);
  run.root->secure_again();
  const auto ledger = reopen_member<LedgerEntry>(run.context(), kLedgerMember, kLedgerSchema);
  const auto highwater = reopen_member<HighwaterRecord>(run.context(), kHighwaterMember, kHighwaterSchema);
  if (!ledger.records || !highwater.records) {
    const std::string& refusal = ledger.records ? highwater.refusal : ledger.refusal;
    expect_refused_for_a_failed_call(refusal, point);
    EXPECT_NE(run.outcome, "OK") << "refused with nothing under way: " << refusal;
    // A refused highwater log must not hide an acknowledged ledger entry.
    if (run.acknowledged != 0 && ledger.records) {
      EXPECT_EQ(ledger.records->size(), 2u);
    }
    return;
  }
  // The entry under way may have reached the disk; an acknowledged one has.
  ASSERT_EQ(ledger.records->size(), run.acknowledged != 0 ? 2u : ledger.records->size());
  ASSERT_LE(ledger.records->size(), 2u);
  const std::uint64_t carried = highwater.records->back().ledger_seq;
  EXPECT_EQ(carried, run.outcome == "OK" ? 2u : carried);
  EXPECT_LE(carried, ledger.records->size()) << "a highwater record names a ledger entry that is gone";
  // A longer ledger than the highwater record carries is accepted and recorded.
  const auto again = run.root->load_native_state();
  ASSERT_TRUE(again) << again.error().code;
  EXPECT_EQ(chained_log::last_record(again->highwater)->ledger_seq, ledger.records->size());
}

TEST(LocalStateCrashes, AConsumptionKeepsWhatWasAcknowledged) {
  CutRun run;
  // Built once: the first consumption costs more than the one swept.
  const test_support::SavedDataRoot consumed(
      [](const test_support::DataRoot& root) { root.consume(1, 1, kCutConsumedMs); });
  refusals.clear();
  const auto runs =
      test_support::sweep_power_cuts({[&run, &consumed] {
                                        run.root.emplace(consumed.put_in_place());
                                        run.policies = run.root->load_policies();
                                      },
                                      [&run] {
                                        run.acknowledged = 0;
                                        run.outcome = code_of(consume_one_entry(run));
                                      },
                                      [&run](const CrashPoint& point) { check_consumption(run, point); }});
  for (const std::string& code : refusals) std::cout << "refused after a cut: " << code << "\n";
  EXPECT_GT(runs, 50u);
}

// ---- A refused trust update recorded in a trust events log created for it.

const std::string& rejected_trust_update() {
  static const std::string update =
      test_support::chain_file({test_support::trust_lines(test_support::chain_policies(3))[2]});
  return update;
}

std::string record_rejection(const CutRun& run) {
  return code_of(load_trust_policy_with_updates(run.context(), kTestNowMs, true));
}

void check_recorded_rejection(const CutRun& run, const CrashPoint& point) {
  // Only a failed rename may be tried again and come right.
  if (!point.call || point.call->kind != platform::FaultKind::rename) {
    expect_failure_reported(run.outcome == "TRUST_UPDATE_REJECTED", point);
  }
  run.root->secure_again();
  const auto events = reopen_member<TrustEvent>(run.context(), kTrustEventsMember, kTrustEventsSchema);
  if (!events.records) {
    expect_refused_for_a_failed_call(events.refusal, point);
    EXPECT_NE(run.outcome, "TRUST_UPDATE_REJECTED") << "refused with nothing under way: " << events.refusal;
    return;
  }
  ASSERT_LE(events.records->size(), 1u);
  if (run.outcome == "TRUST_UPDATE_REJECTED") {
    ASSERT_EQ(events.records->size(), 1u) << "an acknowledged event is gone";
  }
  if (!events.records->empty()) {
    EXPECT_EQ(events.records->front().code, "TRUST_UPDATE_NOT_A_CONTINUATION");
  }
  // Whatever the cut left of a log that opens, the refusal is recorded next time, once.
  EXPECT_EQ(record_rejection(run), "TRUST_UPDATE_REJECTED");
  EXPECT_EQ(trust_events(run.context()).size(), 1u);
}

TEST(LocalStateCrashes, ARecordedRejectionIsOnDiskWheneverItIsReportedAsRecorded) {
  CutRun run;
  refusals.clear();
  const auto runs =
      test_support::sweep_power_cuts({[&run] {
                                        run.root.emplace();
                                        run.root->place_trust_update(rejected_trust_update());
                                      },
                                      [&run] { run.outcome = record_rejection(run); },
                                      [&run](const CrashPoint& point) { check_recorded_rejection(run, point); }});
  for (const std::string& code : refusals) std::cout << "refused after a cut: " << code << "\n";
  EXPECT_GT(runs, 100u);
}

// ---- Dispositions: the log created through its staging folder, then two entries.

void check_dispositions(const CutRun& run, const CrashPoint& point) {
  if (!point.call || point.call->kind != platform::FaultKind::rename) {
    expect_failure_reported(run.outcome == "OK", point);
  }
  run.root->secure_again();
  const auto held = reopen_member<DispositionEntry>(run.context(), kDispositionsMember, kDispositionsSchema);
  if (!held.records) {
    expect_refused_for_a_failed_call(held.refusal, point);
    EXPECT_NE(run.outcome, "OK") << "refused with nothing under way: " << held.refusal;
    return;
  }
  const std::vector<DispositionEntry>& records = *held.records;
  ASSERT_GE(records.size(), run.acknowledged) << "an acknowledged disposition is gone";
  ASSERT_LE(records.size(), run.outcome == "OK" ? 2u : run.acknowledged + 1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i], disposition(i + 1, "journal-" + std::to_string(i + 1), kCutConsumedMs));
  }
}

util::Result<void> consume_dispositions(CutRun& run) {
  auto log = open_or_create_native_dispositions(run.context());
  if (!log) return log.error();
  for (std::uint64_t n = 1; n <= 2; ++n) {
    if (auto appended = log->append(disposition(n, "journal-" + std::to_string(n), kCutConsumedMs)); !appended) {
      return appended;
    }
    run.acknowledged = n;
  }
  return {};
}

TEST(LocalStateCrashes, ConsumedDispositionsStayOnceAcknowledged) {
  CutRun run;
  refusals.clear();
  const auto runs =
      test_support::sweep_power_cuts({[&run] { run.root.emplace(); },
                                      [&run] {
                                        run.acknowledged = 0;
                                        run.outcome = code_of(consume_dispositions(run));
                                      },
                                      [&run](const CrashPoint& point) { check_dispositions(run, point); }});
  for (const std::string& code : refusals) std::cout << "refused after a cut: " << code << "\n";
  EXPECT_GT(runs, 100u);
}

}  // namespace
}  // namespace kestrane::localstate::testing
