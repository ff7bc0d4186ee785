// Two owner processes of one machine registering their writes at the same
// moment, round after round: real child processes started by spawn, both
// waiting for one flag file before they go.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "native_peer.h"
#include "registry_test_support.h"
#include "settlement/write_settlement.h"

namespace kestrane::settlement::testing {
namespace {

constexpr int kRounds = 25;
const std::array<FixtureOperation, 2> kRacers = {FixtureOperation{"racer-a", 502}, FixtureOperation{"racer-b", 503}};

class RegistryRaceTest : public RegistryTest {};

// What the two racers answered in one round.
std::array<std::string, 2> race_once(int round) {
  const std::string go = "C:\\go-" + std::to_string(round);
  std::array<std::unique_ptr<test_support::NativePeer>, 2> peers;
  // Started in turns, so that neither is the first to wait every round.
  for (std::size_t k = 0; k < peers.size(); ++k) {
    const std::size_t i = (k + static_cast<std::size_t>(round)) % peers.size();
    auto peer = test_support::start_registering(kRacers[i].operation_id, kRacers[i].port, go);
    EXPECT_TRUE(peer) << peer.error();
    if (peer) peers[i] = std::move(*peer);
  }
  test_support::make_file(go, "");
  std::array<std::string, 2> answers;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (!peers[i]) continue;
    answers[i] = peers[i]->next_line();
    EXPECT_EQ(peers[i]->wait(), 0) << answers[i];
  }
  return answers;
}

TEST_F(RegistryRaceTest, OfTwoProcessesRegisteringAtOnceExactlyOneRegistersAndNoRecordIsLost) {
  std::vector<std::size_t> winners;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto answers = race_once(round);
    const bool first_won = answers[0] == "OK";
    EXPECT_EQ(answers[first_won ? 1 : 0], "NATIVE_UNRESOLVED_WRITE_FENCE");
    EXPECT_EQ(answers[first_won ? 0 : 1], "OK");
    winners.push_back(first_won ? 0 : 1);
    // The winner's operation ends clean, so the next round starts from an empty list.
    ASSERT_EQ(code_of(record_clean(context(), kRacers[winners.back()].operation_id, kTestNowMs)), "OK");
  }

  // The one rebuilt record (both racers of the first round found no registry),
  // then per round the winner's write and its clean record.
  const auto all = records();
  ASSERT_EQ(all.size(), 1u + 2u * kRounds);
  EXPECT_EQ(all[0].kind, RegistryKind::rebuilt);
  EXPECT_TRUE(all[0].pending.empty());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const FixtureOperation& winner = kRacers[winners[static_cast<std::size_t>(round)]];
    const RegistryRecord& registered = all[1u + 2u * static_cast<std::size_t>(round)];
    EXPECT_EQ(registered.kind, RegistryKind::write_may);
    EXPECT_EQ(registered.journal_dir, dir_of(winner.operation_id));
    ASSERT_EQ(registered.pending.size(), 1u);
    PendingWrite expected = write_may_entry(winner);
    expected.since_unix_ms = registered.pending.front().since_unix_ms;  // the racer's own clock
    EXPECT_EQ(registered.pending.front(), expected);
    EXPECT_EQ(all[2u + 2u * static_cast<std::size_t>(round)],
              record_of(RegistryKind::clean, dir_of(winner.operation_id), {}));
  }
}

}  // namespace
}  // namespace kestrane::settlement::testing
