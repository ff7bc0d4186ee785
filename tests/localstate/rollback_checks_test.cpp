/*
 * Table tests for check_against_highwater and same_state. Each case copies a recorded
 * HighwaterRecord as both the last and the candidate record, then lets a lambda change the
 * candidate, the last record, the candidate chain's digests or the clock. The expected code shows
 * that site is checked first, then trust, then ledger, then clock, with the first failing check
 * deciding. same_state is then checked for which field moves make a record new.
 */
#include "localstate/rollback_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrane::localstate {
namespace {

// Site revision 5, trust seq 3, ledger seq 10, recorded at 1,000 ms, each with its digest or head.
const HighwaterRecord kLast{5, "site-5", 3, "trust-3", 10, "ledger-10", 1'000};
// The candidate chain's line digests by sequence: index i holds seq i+1, so index 2 is seq 3 and
// matches kLast.
const std::vector<std::string> kDigests = {"trust-1", "trust-2", "trust-3", "trust-4"};
constexpr std::uint64_t kNewestConsumed = 100'000;
// The clock starts 100,000 ms after the newest consumption, well inside the tolerance.
constexpr std::uint64_t kNow = 200'000;

struct Case {
  const char* name;
  std::function<void(HighwaterRecord& candidate, HighwaterRecord& last, std::vector<std::string>& digests,
                     std::uint64_t& now)>
      change;
  std::string code;
};

TEST(RollbackChecks, ComparesSiteThenTrustThenLedgerThenClock) {
  const std::vector<Case> cases = {
      {"nothing moved", [](auto&, auto&, auto&, auto&) {}, "OK"},
      {"everything moved forward",
       [](HighwaterRecord& c, auto&, auto&, auto&) {
         // Every field ahead, including recorded time 0, still passes, so recorded_unix_ms is not
         // compared.
         c = HighwaterRecord{6, "site-6", 4, "trust-4", 11, "ledger-11", 0};
       },
       "OK"},
      {"site revision back", [](HighwaterRecord& c, auto&, auto&, auto&) { c.site_policy_revision = 4; },
       "SITE_POLICY_ROLLBACK"},
      {"site revision back wins over everything after it",
       [](HighwaterRecord& c, auto&, auto&, std::uint64_t& now) {
         c.site_policy_revision = 4;
         c.trust_policy_seq = 2;
         c.ledger_seq = 9;
         now = 0;
       },
       "SITE_POLICY_ROLLBACK"},
      {"another site policy at the same revision",
       [](HighwaterRecord& c, auto&, auto&, auto&) { c.site_policy_sha256 = "site-5b"; },
       "SITE_POLICY_REPLACED_SAME_REVISION"},
      {"trust sequence back", [](HighwaterRecord& c, auto&, auto&, auto&) { c.trust_policy_seq = 2; },
       "TRUST_POLICY_ROLLBACK"},
      {"trust sequence back wins over the ledger",
       [](HighwaterRecord& c, auto&, auto&, auto&) {
         c.trust_policy_seq = 2;
         c.ledger_seq = 9;
       },
       "TRUST_POLICY_ROLLBACK"},
      {"another trust policy at the same sequence",
       [](HighwaterRecord& c, auto&, auto&, auto&) { c.trust_policy_sha256 = "trust-3b"; },
       "TRUST_POLICY_REPLACED_SAME_SEQ"},
      {"a chain that moved on from the recorded line",
       [](HighwaterRecord& c, auto&, auto&, auto&) {
         // Seq 4 passes because digests still hold "trust-3" at the recorded seq 3.
         c.trust_policy_seq = 4;
         c.trust_policy_sha256 = "trust-4";
       },
       "OK"},
      {"a chain that moved on from another line",
       [](HighwaterRecord& c, auto&, std::vector<std::string>& d, auto&) {
         c.trust_policy_seq = 4;
         // The chain's line at the recorded seq now differs from the recorded digest.
         d[2] = "trust-3b";
       },
       "TRUST_POLICY_FORKED_BELOW_HIGHWATER"},
      {"a chain longer than recorded but without the recorded line",
       [](HighwaterRecord& c, auto&, std::vector<std::string>& d, auto&) {
         c.trust_policy_seq = 4;
         // Only seqs 1 and 2 remain, so the recorded seq 3 has no line to compare.
         d.resize(2);
       },
       "TRUST_POLICY_FORKED_BELOW_HIGHWATER"},
      {"a recorded sequence 0, which no line has",
       [](HighwaterRecord& c, HighwaterRecord& l, auto&, auto&) {
         // With a recorded seq of 0 there is no index to look up, and it counts as a fork.
         l.trust_policy_seq = 0;
         c.trust_policy_seq = 1;
       },
       "TRUST_POLICY_FORKED_BELOW_HIGHWATER"},
      {"ledger back", [](HighwaterRecord& c, auto&, auto&, auto&) { c.ledger_seq = 9; }, "LEDGER_ROLLBACK_OR_REPLACED"},
      {"another ledger of the same length",
       [](HighwaterRecord& c, auto&, auto&, auto&) { c.ledger_head = "ledger-10b"; }, "LEDGER_ROLLBACK_OR_REPLACED"},
      {"a longer ledger, whose head is not compared",
       [](HighwaterRecord& c, auto&, auto&, auto&) {
         // A longer ledger passes whatever its head. A head is compared only at equal length.
         c.ledger_seq = 11;
         c.ledger_head = "anything";
       },
       "OK"},
      {"ledger back wins over the clock",
       [](HighwaterRecord& c, auto&, auto&, std::uint64_t& now) {
         c.ledger_seq = 9;
         now = 0;
       },
       "LEDGER_ROLLBACK_OR_REPLACED"},
      {"a clock 65,000 ms behind the newest consumption",
       [](auto&, auto&, auto&, std::uint64_t& now) { now = kNewestConsumed - 65'000; }, "OK"},
      {"a clock 65,001 ms behind it", [](auto&, auto&, auto&, std::uint64_t& now) { now = kNewestConsumed - 65'001; },
       "NATIVE_CLOCK_BEHIND_LEDGER"},
  };
  for (const Case& c : cases) {
    HighwaterRecord candidate = kLast;
    HighwaterRecord last = kLast;
    std::vector<std::string> digests = kDigests;
    std::uint64_t now = kNow;
    c.change(candidate, last, digests, now);
    // A Result with no error maps to "OK", so success and failure compare against one string
    // column.
    const auto checked = check_against_highwater(candidate, last, digests, kNewestConsumed, now);
    EXPECT_EQ(checked ? "OK" : std::string(checked.error().code.text()), c.code) << c.name;
  }
}

TEST(RollbackChecks, AStateIsNewWhenARevisionSequenceOrLedgerLengthMoved) {
  HighwaterRecord later = kLast;
  later.recorded_unix_ms = 5'000;
  // Only the recorded time differs, and it does not make a new state.
  EXPECT_TRUE(same_state(later, kLast));
  for (const auto& move : std::vector<std::function<void(HighwaterRecord&)>>{
           [](HighwaterRecord& r) { ++r.site_policy_revision; }, [](HighwaterRecord& r) { ++r.trust_policy_seq; },
           [](HighwaterRecord& r) { r.trust_policy_sha256 = "trust-3b"; },
           [](HighwaterRecord& r) { ++r.ledger_seq; }}) {
    HighwaterRecord moved = kLast;
    move(moved);
    EXPECT_FALSE(same_state(moved, kLast));
  }
}

}  // namespace
}  // namespace kestrane::localstate
