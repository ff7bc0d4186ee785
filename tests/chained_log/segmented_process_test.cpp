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
#include "support/machines/process_flags.h"

// Two child processes of the test on the same logs.
namespace kestrane::chained_log::testing {
namespace {

using std::chrono::milliseconds;
namespace test_hooks = platform::test_hooks;

const std::string kSync = "C:\\sync";

// A flag between the processes: an empty file that one makes and the other
// waits for.
std::string flag_path(const std::string& name) { return util::join_path(kSync, name); }
void raise_flag(const std::string& name) { make_file(flag_path(name), ""); }
void await_flag(const std::string& name) { test_support::wait_for_flag(flag_path(name)); }

// The time carried by the flag whose name is `prefix` and the time, once it is
// raised: a name appears whole, where a file's content may not yet be there.
std::int64_t flag_time(const std::string& prefix) {
  for (;;) {
    const auto names = platform::list_directory(kSync);
    for (const std::string& name : names ? *names : std::vector<std::string>{}) {
      std::int64_t time = 0;
      if (name.starts_with(prefix) &&
          std::from_chars(name.data() + prefix.size(), name.data() + name.size(), time).ec == std::errc()) {
        return time;
      }
    }
    platform::sleep_for(std::chrono::microseconds(100));
  }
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

// Creates each round's log with a first record, as the write registry is
// created, and appends one more record to whatever log it got. A creator that
// finds the log still held past its deadline may be told so; it then opens the
// log again, as a caller would, until the other lets go: how long that takes
// depends on the machine. The exit code counts the calls that failed.
KESTRANE_CHILD_BODY(race) {
  const int racer = std::stoi(arguments.at(0));
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    raise_flag(std::to_string(round) + "-" + std::to_string(racer));
    await_flag(std::to_string(round) + "-" + std::to_string(3 - racer));
    auto log = NoteSegments::create_atomically(race_root(round), kSchema, first_of(racer, round));
    while (!log && log.error().code == "MACHINE_LOCK_BUSY") {
      log = NoteSegments::open(race_root(round), kSchema, kLogLockTimeout);
    }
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
  const auto exit_codes = test_hooks::run_in_child_processes({{race, {"1"}}, {race, {"2"}}});
  EXPECT_EQ(exit_codes, (std::vector<int>{0, 0}));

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

// Holds the log until the waiter has begun its second try, then drops it and
// tells when.
KESTRANE_CHILD_BODY(hold) {
  const std::string& root = arguments.at(0);
  std::optional<NoteSegments> log;
  auto opened = NoteSegments::open(root, kSchema, kLogLockTimeout);
  if (!opened) return 1;
  log.emplace(std::move(opened).value());
  raise_flag("held");
  await_flag("second try");
  // Most likely the waiter is polling by now; if not, it finds the lock free.
  platform::sleep_for(milliseconds(50));
  const auto dropped_at = platform::monotonic_now();
  log.reset();
  raise_flag("dropped at " + std::to_string(dropped_at.count()));
  return 0;
}

// The first try must time out busy no sooner than its deadline; the second,
// waiting as long as it takes, must get the lock once the holder drops it.
KESTRANE_CHILD_BODY(wait_out) {
  const std::string& root = arguments.at(0);
  await_flag("held");
  const auto start = platform::monotonic_now();
  const auto busy = NoteSegments::open(root, kSchema, kLogLockTimeout);
  const auto busy_after = platform::monotonic_now() - start;
  if (busy || busy.error() != util::ErrorCode(chained_log::codes::MACHINE_LOCK_BUSY)) return 11;
  if (busy_after < kLogLockTimeout) return 12;
  raise_flag("second try");
  auto log = NoteSegments::open(root, kSchema, kPatientLockTimeout);
  const auto acquired = platform::monotonic_now();
  if (!log) return 13;
  if (acquired.count() < flag_time("dropped at ")) return 14;
  return log->append(note(1)) ? 0 : 15;
}

TEST_F(TwoProcessTest, ABusyLockIsReportedOnlyAtTheDeadlineAndTakenWhenDropped) {
  const std::string root = log_path("ledger");
  ASSERT_TRUE(NoteSegments::create(root, kSchema, kLogLockTimeout));
  const auto exit_codes = test_hooks::run_in_child_processes({{hold, {root}}, {wait_out, {root}}});
  EXPECT_EQ(exit_codes, (std::vector<int>{0, 0}));
  EXPECT_EQ(records_in(root), notes(1, 1));
}

}  // namespace
}  // namespace kestrane::chained_log::testing
