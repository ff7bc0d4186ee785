/*
 * Tests load_native_state from the first run onwards. It covers creating the four native members,
 * refusing any partial set of them, how a first run that stopped early is recovered, and the
 * refusal code for each rollback of site policy, trust policy, ledger or clock. Further tests
 * cover unfinished log tails and when a highwater record is appended. The NativeStateLoad fixture
 * reduces a load to its result code, "OK" on success, and reopens the highwater log to count or
 * read its records. Tests that loop over cases call start_over before each one and usually rebuild
 * a recorded state with record_state.
 */
#include "localstate/native_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "chained_log/format.h"
#include "chained_log/segmented_queries.h"
#include "native_test_support.h"
#include "platform/directory.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/machines/log_tails.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::localstate::testing {
namespace {

namespace faults = platform::faults;
using test_support::kTestNowMs;
using test_support::take_away;

// The head of a ledger with no entries, as the first run's check on LogHead{0, kGenesis} shows.
const std::string kGenesis(64, '0');
// When the recorded confirmations were consumed: shortly before the tests' now.
constexpr std::uint64_t kConsumedMs = static_cast<std::uint64_t>(kTestNowMs) - 10'000;

class NativeStateLoad : public DataRootTest {
 protected:
  // Takes the clock as a parameter so tests can move it back or forward; any held logs are
  // released before it returns the code.
  std::string load(std::int64_t now = kTestNowMs) const { return code_of(root().load_native_state(now)); }
  std::size_t highwater_count() const { return highwater_records(context()).size(); }

  // Site revision 2, trust sequence 2 and two consumed confirmations, all recorded.
  void record_state() const {
    root().install_site(test_support::site_files(2));
    root().install_trust_chain(test_support::trust_chain_text(2));
    root().consume(1, 2, kConsumedMs);
  }
};

TEST_F(NativeStateLoad, TheFirstRunCreatesExactlyItsMembersAndRecordsTheState) {
  {
    // Kept in a block so the state, and with it the lock on its logs, is gone before the next
    // load; a held state makes other loads fail with MACHINE_LOCK_BUSY.
    const auto state = root().load_native_state();
    ASSERT_TRUE(state) << state.error().code;
    EXPECT_EQ(chained_log::log_head(state->ledger), (chained_log::LogHead{0, kGenesis}));
  }
  // folder_members sorts the names, so the order here is alphabetical, not the order of creation.
  EXPECT_EQ(folder_members(context().native), (std::vector<std::string>{"endpoints", "highwater", "ledger", "ops"}));
  EXPECT_TRUE(folder_members(member("ops")).empty());
  EXPECT_TRUE(folder_members(member("endpoints")).empty());
  const test_support::LoadedPolicies policies = root().load_policies();
  // The first record holds site revision 1, trust sequence 1, ledger sequence 0 with the genesis
  // head, and the load's own time.
  EXPECT_EQ(highwater_records(context()),
            (std::vector<HighwaterRecord>{{1, sha256_of(test_support::site_files(1).policy), 1,
                                           policies.trust.chain.policy.policy_sha256, 0, kGenesis,
                                           static_cast<std::uint64_t>(kTestNowMs)}}));
  EXPECT_EQ(load(), "OK");
  EXPECT_EQ(highwater_count(), 1u) << "a second load with nothing changed appends nothing";
}

TEST_F(NativeStateLoad, EveryPartialCombinationOfLedgerHighwaterAndOpsIsRefusedAndNothingIsMade) {
  // All six nonempty proper subsets of the three members; each one is kept in turn and the rest
  // are removed.
  const std::vector<std::vector<std::string>> kept = {
      {"ledger"}, {"highwater"}, {"ops"}, {"ledger", "highwater"}, {"ledger", "ops"}, {"highwater", "ops"}};
  for (const auto& members : kept) {
    SCOPED_TRACE(::testing::PrintToString(members));
    start_over();
    { root().native_state(); }
    // endpoints is removed in every case, since a missing endpoints folder alone is simply made
    // again.
    take_away(member("endpoints"));
    for (const char* name : {"ledger", "highwater", "ops"}) {
      if (std::find(members.begin(), members.end(), name) == members.end()) take_away(member(name));
    }
    EXPECT_EQ(load(), "NATIVE_STATE_MEMBER_MISSING_OR_ROLLED_BACK");
    auto sorted = members;
    std::sort(sorted.begin(), sorted.end());
    // The refusal must not recreate any removed member, so the folder holds exactly the kept ones.
    EXPECT_EQ(folder_members(context().native), sorted);
  }
}

TEST_F(NativeStateLoad, AFirstRunStoppedBetweenItsCreationsIsRefusedByEveryLaterLoad) {
  // ops and endpoints are made, then the ledger's folder is not.
  faults::reset();
  // The third directory creation of the load fails with a disk-full error.
  faults::fail_call(platform::FaultKind::create_directory, 3, platform::win_error::disk_full);
  EXPECT_EQ(load(), "NEW_DIRECTORY_REQUIRED");
  faults::reset();
  EXPECT_EQ(folder_members(context().native), (std::vector<std::string>{"endpoints", "ops"}));
  // Loads after the failure keep refusing the partial set and never complete it.
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(load(), "NATIVE_STATE_MEMBER_MISSING_OR_ROLLED_BACK");
  EXPECT_EQ(folder_members(context().native), (std::vector<std::string>{"endpoints", "ops"}));
}

// The operator's way on after a first run that failed: it recorded nothing,
// so native is emptied and the next load is a first run again.
TEST_F(NativeStateLoad, AFirstRunStoppedBetweenItsCreationsRunsAgainOnceNativeIsEmptied) {
  faults::reset();
  faults::fail_call(platform::FaultKind::create_directory, 3, platform::win_error::disk_full);
  EXPECT_EQ(load(), "NEW_DIRECTORY_REQUIRED");
  faults::reset();
  EXPECT_EQ(load(), "NATIVE_STATE_MEMBER_MISSING_OR_ROLLED_BACK");
  // Removes every member, which leaves native empty as if no first run had happened.
  for (const std::string& name : folder_members(context().native)) test_support::take_away(member(name));
  EXPECT_EQ(load(), "OK");
  EXPECT_EQ(folder_members(context().native), (std::vector<std::string>{"endpoints", "highwater", "ledger", "ops"}));
  EXPECT_EQ(highwater_count(), 1u);
}

// Unlike ledger, highwater and ops, endpoints has nothing recorded in it, so losing it is not
// treated as a rollback.
TEST_F(NativeStateLoad, AMissingEndpointsFolderIsMadeAgain) {
  { root().native_state(); }
  take_away(member("endpoints"));
  EXPECT_EQ(load(), "OK");
  EXPECT_EQ(folder_members(context().native), (std::vector<std::string>{"endpoints", "highwater", "ledger", "ops"}));
}

// One recorded state, then one thing moved back or aside.
struct Rollback {
  // Shown by SCOPED_TRACE so a failing case can be told apart.
  const char* name;
  // Changes the recorded state through the data root before the load runs.
  std::function<void(const test_support::DataRoot&)> arrange;
  std::string code;
  // The clock passed to the load; only the clock case moves it.
  std::int64_t now = kTestNowMs;
};

TEST_F(NativeStateLoad, EveryRollbackIsRefusedWithItsCodeAndRecordsNothing) {
  auto replaced_site = test_support::site_policy_history(2);
  // Revision 2 again with a different reason, so its hash no longer matches the recorded one.
  replaced_site.back().reason = "the same revision, edited";
  auto replaced_trust = test_support::chain_policies(2);
  replaced_trust[1].bootstrap_server_name = "replaced.kestrane.test";
  // Relinks the chain after the policy at sequence 2 is changed, so the chain stays well formed
  // and only that policy differs from the recorded one.
  test_support::relink(replaced_trust);
  auto forked_trust = test_support::chain_policies(3);
  // A chain that goes up to sequence 3 but differs at sequence 2, which is at or below the
  // recorded trust sequence.
  forked_trust[1].bootstrap_server_name = "forked.kestrane.test";
  test_support::relink(forked_trust);

  const std::vector<Rollback> cases = {
      {"site policy moved back", [](const auto& r) { r.install_site(test_support::site_files(1)); },
       "SITE_POLICY_ROLLBACK"},
      {"site policy replaced at the same revision",
       [&](const auto& r) { r.install_site(test_support::site_files_of(replaced_site)); },
       "SITE_POLICY_REPLACED_SAME_REVISION"},
      {"trust policy moved back", [](const auto& r) { r.install_trust_chain(test_support::trust_chain_text(1)); },
       "TRUST_POLICY_ROLLBACK"},
      {"trust policy replaced at the same sequence",
       [&](const auto& r) { r.install_trust_chain(test_support::trust_chain_text(replaced_trust)); },
       "TRUST_POLICY_REPLACED_SAME_SEQ"},
      {"trust chain forked below the highwater",
       [&](const auto& r) { r.install_trust_chain(test_support::trust_chain_text(forked_trust)); },
       "TRUST_POLICY_FORKED_BELOW_HIGHWATER"},
      {"ledger moved back",
       [](const auto& r) {
         // Saves the ledger, moves it on and restores the saved copy, so the highwater log has
         // recorded a head that the restored ledger lacks.
         const std::string saved = r.save_member("ledger");
         r.consume(3, 1, kConsumedMs);
         r.restore_member("ledger", saved);
       },
       "LEDGER_ROLLBACK_OR_REPLACED"},
      {"ledger replaced by another of the same length",
       [](const auto& r) {
         // A new ledger with entries 11 and 12 has the same length as the recorded one but a
         // different head.
         test_support::take_away(native_member_path(r.context(), "ledger"));
         auto ledger = create_native_ledger(r.context());
         ASSERT_TRUE(ledger);
         for (std::uint64_t n = 11; n <= 12; ++n) ASSERT_TRUE(ledger->append(test_support::ledger_entry(n, 0)));
       },
       "LEDGER_ROLLBACK_OR_REPLACED"},
      {"clock more than 65 s behind the newest consumption", [](const auto&) {}, "NATIVE_CLOCK_BEHIND_LEDGER",
       static_cast<std::int64_t>(kConsumedMs) - 65'001},
  };
  for (const Rollback& rollback : cases) {
    SCOPED_TRACE(rollback.name);
    start_over();
    record_state();
    rollback.arrange(root());
    const auto recorded = highwater_records(context());
    EXPECT_EQ(load(rollback.now), rollback.code);
    // A refusal appends no highwater record.
    EXPECT_EQ(highwater_records(context()), recorded);
    // Both logs were closed with the refusal: they open again at once.
    EXPECT_TRUE(open_native_ledger(context(), chained_log::TailPolicy::refuse));
    EXPECT_TRUE(open_native_highwater(context(), chained_log::TailPolicy::refuse));
  }
}

// The two record files of a log's segment, to tell whether anything changed them.
util::Bytes record_files(std::string_view segment) {
  util::Bytes both = test_support::read_file(util::join_path(segment, chained_log::kEventsName));
  const util::Bytes anchors = test_support::read_file(util::join_path(segment, chained_log::kAnchorsName));
  both.insert(both.end(), anchors.begin(), anchors.end());
  return both;
}

// A tail that an append left unfinished is judged without: the load goes on
// and only then cuts it, or refuses as it would without it and leaves every
// byte of both logs as it found them.
TEST_F(NativeStateLoad, ALogEndingInATailIsJudgedWithoutItAndCutOnlyWhenTheLoadGoesOn) {
  record_state();
  const std::string ledger = test_support::last_segment(member("ledger"));
  const std::string highwater = test_support::last_segment(member("highwater"));
  const util::Bytes ledger_files = record_files(ledger);
  const util::Bytes highwater_files = record_files(highwater);
  // A power cut while the next entry and the next record were written.
  test_support::append_zeros(ledger, chained_log::kEventsName, 400);
  test_support::append_zeros(highwater, chained_log::kEventsName, 400);
  EXPECT_EQ(load(), "OK");
  // The load went on, so both tails were cut and the files match what they were before the zeros
  // were added.
  EXPECT_EQ(record_files(ledger), ledger_files);
  EXPECT_EQ(record_files(highwater), highwater_files);
  // Still three records: nothing changed, so nothing was appended.
  EXPECT_EQ(highwater_count(), 3u);

  // The ledger's last anchor lost although it was flushed: without the
  // entry under it the ledger went back behind the highwater log.
  util::Bytes anchors = test_support::read_file(util::join_path(ledger, chained_log::kAnchorsName));
  // Removes the ledger's last anchor frame, so that entry no longer counts and the ledger ends
  // behind what the highwater log recorded.
  anchors.resize(anchors.size() - test_support::last_frame_size(ledger, chained_log::kAnchorsName));
  test_support::rewrite_file(util::join_path(ledger, chained_log::kAnchorsName), anchors);
  test_support::append_zeros(highwater, chained_log::kEventsName, 400);
  const util::Bytes refused_ledger = record_files(ledger);
  const util::Bytes refused_highwater = record_files(highwater);
  EXPECT_EQ(load(), "LEDGER_ROLLBACK_OR_REPLACED");
  // The refused load leaves both logs exactly as it found them, including the highwater log's zero
  // tail.
  EXPECT_EQ(record_files(ledger), refused_ledger);
  EXPECT_EQ(record_files(highwater), refused_highwater);
}

TEST_F(NativeStateLoad, AStateThatMovedForwardIsRecordedOnce) {
  record_state();
  EXPECT_EQ(highwater_count(), 3u);
  root().install_site(test_support::site_files(3));
  root().install_trust_chain(test_support::trust_chain_text(3));
  // Site revision 3 and trust sequence 3 both move forward; the ledger stays at sequence 2.
  EXPECT_EQ(load(kTestNowMs + 1), "OK");
  const auto records = highwater_records(context());
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.back().site_policy_revision, 3u);
  EXPECT_EQ(records.back().trust_policy_seq, 3u);
  EXPECT_EQ(records.back().ledger_seq, 2u);
  EXPECT_EQ(records.back().recorded_unix_ms, static_cast<std::uint64_t>(kTestNowMs) + 1);
  // A second load with nothing changed appends nothing, so the count stays at 4.
  EXPECT_EQ(load(kTestNowMs + 2), "OK");
  EXPECT_EQ(highwater_count(), 4u);
}

TEST_F(NativeStateLoad, ATrustChainMovedOnByAnUpdateIsRecordedAtTheUpdatedSequence) {
  const auto lines = test_support::trust_lines(test_support::chain_policies(2));
  { root().native_state(); }
  // The update holds only the line for sequence 2, which moves the installed chain of one policy
  // on to sequence 2.
  root().place_trust_update(test_support::chain_file({lines[1]}));
  EXPECT_EQ(load(), "OK");
  EXPECT_EQ(highwater_records(context()).back().trust_policy_seq, 2u);
  // An update holding only the first line would take the chain back below the recorded sequence 2.
  root().place_trust_update(test_support::chain_file({lines[0]}));
  EXPECT_EQ(load(), "TRUST_POLICY_ROLLBACK");
}

TEST_F(NativeStateLoad, ARecordNeverGoesBackInTime) {
  { root().native_state(); }
  root().install_site(test_support::site_files(2));
  // The clock is 30 s behind the first record, so the new record keeps that record's time.
  EXPECT_EQ(load(kTestNowMs - 30'000), "OK");
  EXPECT_EQ(highwater_records(context()).back().recorded_unix_ms, static_cast<std::uint64_t>(kTestNowMs));
  root().install_site(test_support::site_files(3));
  // The clock is even further behind, and the time still does not go back.
  EXPECT_EQ(load(kTestNowMs - 40'000), "OK");
  EXPECT_EQ(highwater_records(context()).back().recorded_unix_ms, static_cast<std::uint64_t>(kTestNowMs));
}

TEST_F(NativeStateLoad, TheClockMayBeUpTo65SecondsBehindTheNewestConsumption) {
  record_state();
  // Exactly 65,000 ms behind the newest consumption is still accepted.
  EXPECT_EQ(load(static_cast<std::int64_t>(kConsumedMs) - 65'000), "OK");
}

TEST_F(NativeStateLoad, AnEmptyHighwaterLogIsFilledWithoutChecksButCannotCarryALedgerHead) {
  root().install_site(test_support::site_files(2));
  { root().native_state(); }
  take_away(member("highwater"));
  // A new, empty highwater log replaces the recorded one, while the ledger is kept.
  ASSERT_TRUE(create_native_highwater(context()));
  {
    auto ledger = open_native_ledger(context(), chained_log::TailPolicy::refuse);
    auto highwater = open_native_highwater(context(), chained_log::TailPolicy::refuse);
    ASSERT_TRUE(ledger && highwater);
    NativeState state{std::move(*ledger), std::move(*highwater)};
    // Appending for the ledger needs an earlier highwater record to build on.
    EXPECT_EQ(code_of(append_highwater_for_ledger(state, kTestNowMs)), "HIGHWATER_EMPTY");
  }
  // Revision 1 is older than the revision 2 installed before, yet it is accepted, since an empty
  // log has nothing to compare with.
  root().install_site(test_support::site_files(1));
  EXPECT_EQ(load(), "OK");
  ASSERT_EQ(highwater_count(), 1u);
  EXPECT_EQ(highwater_records(context()).front().site_policy_revision, 1u);
}

TEST_F(NativeStateLoad, EachConsumptionIsCarriedIntoAHighwaterRecordEvenWhenNothingMoved) {
  auto state = root().native_state();
  // Nothing moved and the clock is 1 ms behind, yet a record is still appended, carrying the
  // previous time.
  ASSERT_TRUE(append_highwater_for_ledger(state, kTestNowMs - 1));
  ASSERT_TRUE(state.ledger.append(test_support::ledger_entry(1, kConsumedMs)));
  // This record carries the new entry, ledger sequence 1 and its head, at the later clock.
  ASSERT_TRUE(append_highwater_for_ledger(state, kTestNowMs + 5));
  const HighwaterRecord* last = chained_log::last_record(state.highwater);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->ledger_seq, 1u);
  EXPECT_EQ(last->ledger_head, state.ledger.current().head());
  EXPECT_EQ(last->recorded_unix_ms, static_cast<std::uint64_t>(kTestNowMs) + 5);
  // One record from the first run plus the two appended here.
  EXPECT_EQ(state.highwater.current().records().size(), 3u);
  EXPECT_EQ(state.highwater.current().records()[1].recorded_unix_ms, static_cast<std::uint64_t>(kTestNowMs))
      << "an earlier clock keeps the last record's time";
}

TEST_F(NativeStateLoad, WhileAStateIsHeldNoOtherLoadGetsTheLogs) {
  const auto held = root().native_state();
  // The held state keeps its logs locked, so the load fails at once instead of waiting.
  EXPECT_EQ(load(), "MACHINE_LOCK_BUSY");
}

}  // namespace
}  // namespace kestrane::localstate::testing
