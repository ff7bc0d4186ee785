#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "chained_log/codes.h"
#include "chained_log/segmented_log.h"
#include "platform/test_hooks.h"
#include "segmented_files.h"
#include "support/child_bodies.h"

// A process killed (SIGKILL) at each durable barrier of the append that rolls
// a segmented log over, twice in a row, then the log opened again: it holds
// every acknowledged record, and takes the next append.
namespace kestrane::chained_log::testing {
namespace {

namespace test_hooks = platform::test_hooks;

// Opens the log and appends the note that follows its last one; 0 once that
// append is acknowledged. The barrier hook reads its settings at the first
// barrier, so they are set here, before any.
KESTRANE_CHILD_BODY(append_next) {
  const std::string& root = arguments.at(0);
  if (::setenv("KESTRANE_TEST_KILL_AT_BARRIER", arguments.at(1).c_str(), 1) != 0) return 10;
  if (::setenv("KESTRANE_TEST_BARRIER_TRACE", arguments.at(2).c_str(), 1) != 0) return 11;
  auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
  if (!log) return 12;
  const std::uint64_t total = log->current().meta().records_before + log->current().records().size();
  return log->append(note(total + 1)) ? 0 : 13;
}

struct Barrier {
  std::string kind;
  std::string path;
};

// The lines "<n> <kind> <host path>" of a trace; a path may hold blanks.
std::vector<Barrier> read_trace(const std::string& host_path) {
  std::vector<Barrier> barriers;
  std::ifstream in(host_path);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    barriers.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return barriers;
}

class RollOverKillTest : public LogTest {
 protected:
  // Two full segments, so the roll-over also closes the oldest.
  static std::string full_log(const std::string& name) {
    const std::string root = log_path(name);
    write_segmented_log(root, spell_out_segments({1000, 1000}));
    return root;
  }
};

TEST_F(RollOverKillTest, KilledAtEachBarrierOfARollOverTwiceTheLogOpensWithEveryAcknowledgedRecordAndTakesTheNext) {
  const std::string traced = full_log("traced");
  const std::string trace = *test_hooks::host_path_of("C:\\trace");
  ASSERT_EQ(test_hooks::run_in_child_process(append_next, {traced, "0", trace}), 0);
  const std::vector<Barrier> barriers = read_trace(trace);
  std::set<std::string> kinds;
  for (const Barrier& barrier : barriers) kinds.insert(barrier.kind);
  EXPECT_EQ(kinds, (std::set<std::string>{"file-flushed", "folder-created", "folder-flushed", "folder-renamed"}));
  ASSERT_GT(barriers.size(), 10u);
  EXPECT_EQ(records_in(traced), notes(1001, 2001));

  for (std::size_t at = 1; at <= barriers.size(); ++at) {
    SCOPED_TRACE("killed after barrier " + std::to_string(at) + ", " + barriers[at - 1].kind + " " +
                 barriers[at - 1].path);
    const std::string root = full_log("killed-" + std::to_string(at));
    // Killed between the new record's event and its anchor, the record's own
    // append is cut short: its segment stands whole and refuses for its tail,
    // as every append cut there leaves it (fail closed). The roll-over is
    // done by then.
    if (barriers[at - 1].kind == "file-flushed" && barriers[at - 1].path.ends_with("seg-00000003/events.log")) {
      EXPECT_EQ(test_hooks::run_in_child_process(append_next, {root, std::to_string(at), "/dev/null"}), -1);
      EXPECT_EQ(NoteSegments::open(root, kSchema, kLogLockTimeout).error(),
                util::ErrorCode(codes::DURABLE_HEAD_HIGHWATER_MISMATCH));
      EXPECT_EQ(meta_on_disk(segment_path(root, 3)).segment, 3u);
      continue;
    }
    std::uint64_t acknowledged = 2000;
    for (int run = 0; run < 2; ++run) {
      // A second run stopped at the same barrier lies on top of the first;
      // one that no longer reaches it ends its append.
      const int exit_code = test_hooks::run_in_child_process(append_next, {root, std::to_string(at), "/dev/null"});
      ASSERT_TRUE(exit_code == -1 || exit_code == 0) << "run " << run << " ended with " << exit_code;
      if (exit_code == 0) ++acknowledged;
    }
    std::uint64_t held = 0;
    {
      auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
      ASSERT_TRUE(log) << log.error().code;
      const std::vector<Note> records = records_held(*log);
      held = log->current().meta().records_before + log->current().records().size();
      ASSERT_GE(held, acknowledged) << "an acknowledged record is gone";
      EXPECT_LE(held, 2002u);
      EXPECT_EQ(records.back(), note(held));
      ASSERT_TRUE(log->append(note(held + 1)));
    }
    const auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
    ASSERT_TRUE(log) << log.error().code;
    EXPECT_EQ(log->current().meta().segment, 3u);
    EXPECT_EQ(log->current().records(), notes(2001, held + 1));
  }
}

}  // namespace
}  // namespace kestrane::chained_log::testing
