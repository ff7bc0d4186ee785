#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "chained_log/codes.h"
#include "chained_log/segmented_log.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/test_hooks.h"
#include "segmented_files.h"
#include "support/child_bodies.h"
#include "support/long_wait_notice.h"
#include "support/machines/process_flags.h"

// Child processes of the test on the same logs as it. A child cannot watch
// another, only the test can watch its children: so a child awaits the test's
// flags alone, and the test awaits each child's, watching it.
namespace kestrane::chained_log::testing {
namespace {

using std::chrono::milliseconds;
namespace test_hooks = platform::test_hooks;

const std::string kSync = "C:\\sync";

// A flag between the processes: an empty file that one makes and the other
// waits for.
std::string flag_path(const std::string& name) { return util::join_path(kSync, name); }
void raise_flag(const std::string& name) { make_file(flag_path(name), ""); }

// The time carried by the flag whose name is `prefix` and the time, if one
// stands. Read once the child that raised it has ended; the time is in the
// name since a name appears whole, where a file's content may not yet be
// there.
std::optional<std::int64_t> flag_time(const std::string& prefix) {
  const auto names = platform::list_directory(kSync);
  for (const std::string& name : names ? *names : std::vector<std::string>{}) {
    std::int64_t time = 0;
    if (name.starts_with(prefix) &&
        std::from_chars(name.data() + prefix.size(), name.data() + name.size(), time).ec == std::errc()) {
      return time;
    }
  }
  return std::nullopt;
}

bool found_busy(const util::Result<NoteSegments>& log) {
  return !log && log.error() == util::ErrorCode(chained_log::codes::MACHINE_LOCK_BUSY);
}

class TwoProcessTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    make_folder(kSync);
  }
};

constexpr int kRounds = 30;

std::string race_parent(int round) { return "C:\\logs\\" + std::to_string(round); }
std::string race_root(int round) { return race_parent(round) + "\\write_registry"; }
Note first_of(int racer, int round) { return note(static_cast<std::uint64_t>(racer * 1000 + round * 10 + 1)); }
Note second_of(int racer, int round) { return note(static_cast<std::uint64_t>(racer * 1000 + round * 10 + 2)); }
// What a racer raises once it is ready for a round, and what the test raises
// once both are.
std::string ready_flag(int round, int racer) { return std::to_string(round) + "-ready-" + std::to_string(racer); }
std::string go_flag(int round) { return std::to_string(round) + "-go"; }

// Opens the log at `root` again and again, as a caller would, while the
// other racer holds it: how long that takes depends on the machine. Should
// the other racer die, its lock goes with it.
util::Result<NoteSegments> open_once_let_go(const std::string& root) {
  const test_support::LongWaitNotice notice("the log " + root + " to be let go by the other racer");
  for (;;) {
    auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
    if (!found_busy(log)) return log;
  }
}

// Creates each round's log with a first record, as the write registry is
// created, and appends one more record to whatever log it got. A creator that
// finds the log still held past its deadline may be told so; it then opens the
// log again until the other lets go. The exit code counts the calls that failed.
KESTRANE_CHILD_BODY(race) {
  const int racer = std::stoi(arguments.at(0));
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    raise_flag(ready_flag(round, racer));
    test_support::wait_for_flag_from_parent(flag_path(go_flag(round)));
    auto log = NoteSegments::create_atomically(race_root(round), kSchema, first_of(racer, round));
    if (found_busy(log)) log = open_once_let_go(race_root(round));
    const auto appended = log ? log->append(second_of(racer, round)) : util::Result<void>(log.error());
    if (!appended) {
      // The parent sees only the count; the code says which call lost and why.
      std::fprintf(stderr, "racer %d round %d: %s\n", racer, round, appended.error().code.c_str());
      ++failures;
    }
  }
  return failures;
}

TEST_F(TwoProcessTest, RacingCreatorsMakeOneLogAndBothWriteToIt) {
  for (int round = 0; round < kRounds; ++round) make_folder(race_parent(round));
  std::vector<test_hooks::ChildProcess> racers;
  for (const int racer : {1, 2}) racers.push_back(test_hooks::start_child_process(race, {std::to_string(racer)}));
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t k = 0; k < racers.size(); ++k) {
      ASSERT_TRUE(test_support::wait_for_flag(flag_path(ready_flag(round, static_cast<int>(k) + 1)), racers[k]));
    }
    raise_flag(go_flag(round));
  }
  EXPECT_EQ(racers[0].wait(), 0);
  EXPECT_EQ(racers[1].wait(), 0);

  int wins[3] = {};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const auto members = members_of(race_parent(round));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0], "write_registry");
    const std::vector<Note> records = records_in(race_root(round));
    ASSERT_EQ(records.size(), 3u);
    const int winner = records[0] == first_of(1, round) ? 1 : 2;
    const int loser = 3 - winner;
    ++wins[winner];
    EXPECT_EQ(records[0], first_of(winner, round));
    const bool winner_wrote_first = records[1] == second_of(winner, round);
    EXPECT_EQ(records[1], second_of(winner_wrote_first ? winner : loser, round));
    EXPECT_EQ(records[2], second_of(winner_wrote_first ? loser : winner, round));
    // The loser's staging directory stays, with the first record that lost.
    EXPECT_TRUE(is_staging_name(members[1], "write_registry")) << members[1];
    EXPECT_EQ(records_in(util::join_path(race_parent(round), members[1])), (std::vector<Note>{first_of(loser, round)}));
  }
  EXPECT_EQ(wins[1] + wins[2], kRounds);
}

// A wait for the lock that no machine, however slow, sees run out while the
// holder lets go.
constexpr std::chrono::nanoseconds kPatientLockTimeout = std::chrono::hours(1);

// Waits for the lock of the log at `root` as long as it takes: until the
// test, which holds it, drops it.
util::Result<NoteSegments> open_once_dropped(const std::string& root) {
  const test_support::LongWaitNotice notice("the log " + root + " to be let go by the parent process");
  return NoteSegments::open(root, kSchema, kPatientLockTimeout);
}

// While the test holds the log, the first try must time out busy no sooner
// than its deadline; the second, waiting as long as it takes, must get the
// lock once the test drops it, and tells when it got it.
KESTRANE_CHILD_BODY(wait_out) {
  const std::string& root = arguments.at(0);
  const auto start = platform::monotonic_now();
  const auto first = NoteSegments::open(root, kSchema, kLogLockTimeout);
  const auto first_after = platform::monotonic_now() - start;
  if (!found_busy(first)) return 11;
  if (first_after < kLogLockTimeout) return 12;
  raise_flag("second try");
  auto log = open_once_dropped(root);
  const auto acquired = platform::monotonic_now();
  if (!log) return 13;
  raise_flag("acquired at " + std::to_string(acquired.count()));
  return log->append(note(1)) ? 0 : 15;
}

TEST_F(TwoProcessTest, ABusyLockIsReportedOnlyAtTheDeadlineAndTakenWhenDropped) {
  const std::string root = log_path("ledger");
  std::optional<NoteSegments> held;
  {
    auto created = NoteSegments::create(root, kSchema, kLogLockTimeout);
    ASSERT_TRUE(created);
    held.emplace(std::move(created).value());
  }
  auto waiter = test_hooks::start_child_process(wait_out, {root});
  ASSERT_TRUE(test_support::wait_for_flag(flag_path("second try"), waiter));
  // Most likely the waiter is polling by now; if not, it finds the lock free.
  platform::sleep_for(milliseconds(50));
  const auto dropped_at = platform::monotonic_now();
  held.reset();
  ASSERT_EQ(waiter.wait(), 0);
  const auto acquired_at = flag_time("acquired at ");
  ASSERT_TRUE(acquired_at);
  EXPECT_GE(*acquired_at, dropped_at.count());
  EXPECT_EQ(records_in(root), notes(1, 1));
}

}  // namespace
}  // namespace kestrane::chained_log::testing
