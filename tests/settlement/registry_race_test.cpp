// Two owner processes of one machine registering their writes at the same
// moment, round after round: real child processes of this program started by
// spawn/exec, both waiting for one flag before they go.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/directory.h"
#include "registry_test_support.h"
#include "settlement/codes.h"
#include "settlement/write_settlement.h"
#include "support/child_bodies.h"
#include "support/machines/process_flags.h"

namespace kestrane::settlement::testing {
namespace {

constexpr int kRounds = 25;
const std::array<FixtureOperation, 2> kRacers = {FixtureOperation{"racer-a", 502}, FixtureOperation{"racer-b", 503}};

// How a racer's registration ended, as its exit code. A racer that finds the
// registry held past its lock deadline is refused as unavailable: on a loaded
// machine that is a fair answer for the loser too.
enum Answer : int { registered = 0, fenced = 1, unavailable = 2, refused_otherwise = 3, never_started = 4 };

class RegistryRaceTest : public RegistryTest {};

// Registers the write of the racer named by the first argument once the go
// flag (the third) stands, after raising its own ready flag (the second).
KESTRANE_CHILD_BODY(register_when_told) {
  const FixtureOperation& racer = kRacers.at(std::stoul(arguments.at(0)));
  const profile::SessionBinding binding = racer.binding();
  if (!platform::create_directory(arguments.at(1))) return never_started;
  test_support::wait_for_flag_from_parent(arguments.at(2));
  const auto outcome = record_write_may(
      localstate::LocalContext{localstate::data_roots(), std::string(test_support::kTestUserSid)}, binding,
      profile::binding_sha256(binding), std::string(test_support::kFixtureJournalId), platform::system_time_unix_ms());
  if (outcome) return registered;
  if (outcome.error().code == codes::NATIVE_UNRESOLVED_WRITE_FENCE) return fenced;
  return outcome.error().code == codes::WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT ? unavailable : refused_otherwise;
}

// What the two racers answered in one round.
std::array<int, 2> race_once(int round) {
  const std::string go = "C:\\go-" + std::to_string(round);
  std::vector<platform::test_hooks::ChildProcess> racers;
  std::vector<std::string> ready;
  // Started in turns, so that neither is the first to wait every round.
  for (std::size_t k = 0; k < kRacers.size(); ++k) {
    const std::size_t i = (k + static_cast<std::size_t>(round)) % kRacers.size();
    ready.push_back("C:\\ready-" + std::to_string(round) + "-" + std::to_string(i));
    racers.push_back(
        platform::test_hooks::start_child_process(register_when_told, {std::to_string(i), ready.back(), go}));
  }
  for (std::size_t k = 0; k < racers.size(); ++k) {
    EXPECT_TRUE(test_support::wait_for_flag(ready[k], racers[k]));
  }
  test_support::make_folder(go);
  std::array<int, 2> answers{};
  const std::size_t first = static_cast<std::size_t>(round) % kRacers.size();
  answers[first] = racers[0].wait();
  answers[1 - first] = racers[1].wait();
  return answers;
}

TEST_F(RegistryRaceTest, OfTwoProcessesRegisteringAtOnceExactlyOneRegistersAndNoRecordIsLost) {
  std::vector<std::size_t> winners;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto answers = race_once(round);
    const bool first_won = answers[0] == registered;
    const int loser = answers[first_won ? 1 : 0];
    EXPECT_TRUE(loser == fenced || loser == unavailable) << loser;
    EXPECT_EQ(answers[first_won ? 0 : 1], registered);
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
    const RegistryRecord& written = all[1u + 2u * static_cast<std::size_t>(round)];
    EXPECT_EQ(written.kind, RegistryKind::write_may);
    EXPECT_EQ(written.journal_dir, dir_of(winner.operation_id));
    ASSERT_EQ(written.pending.size(), 1u);
    PendingWrite expected = write_may_entry(winner);
    expected.since_unix_ms = written.pending.front().since_unix_ms;  // the racer's own clock
    EXPECT_EQ(written.pending.front(), expected);
    EXPECT_EQ(all[2u + 2u * static_cast<std::size_t>(round)],
              record_of(RegistryKind::clean, dir_of(winner.operation_id), {}));
  }
}

}  // namespace
}  // namespace kestrane::settlement::testing
