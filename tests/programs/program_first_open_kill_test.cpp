// kestrane-owner killed (SIGKILL) at each durable barrier of a fresh
// machine's very first session open while it makes the native state: the
// `ops` and `endpoints` folders, the ledger, the highwater log and its first
// record. Nothing repairs a native state left half made: every later open and
// disposition is refused, with a code that tells nothing of why, and the
// local-state report may show no error at all. What tells the case from state
// that went missing is what `native` holds: no journal folder in `ops` and no
// record in any log. Emptying `native` then makes the next open a first run
// again.
//
// One run with the barrier trace lists the barriers of the open; each row of
// the table names one of them, in order, and runs the open again on a fresh
// machine with the owner killed right after it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "chained_log/format.h"
#include "localstate/data_roots.h"
#include "platform/test_hooks.h"
#include "programs/owner_machine.h"
#include "support/tools/demo_protocol.h"

namespace kestrane::test_support {
namespace {

namespace fs = std::filesystem;

struct FirstOpenRow {
  std::string_view kind;
  // What every later open answers: empty once the native state is whole.
  std::string_view later;
  // What the report's ledger head shows: empty when it reads, and then no
  // part of the report shows an error.
  std::string_view ledger_head;
};

constexpr std::string_view kMissing = "NATIVE_STATE_MEMBER_MISSING_OR_ROLLED_BACK";
constexpr std::string_view kGap = "SEGMENTED_LOG_SEGMENT_GAP_OR_MISSING";
constexpr std::string_view kLogHeld = "EXCLUSIVE_FILE_OPEN_REFUSED";
constexpr std::string_view kAnchorInvalid = "OWNER_ANCHOR_INVALID";
constexpr std::string_view kInitialization = "INITIALIZATION_INVALID";
constexpr FirstOpenRow kFirstOpenRows[] = {
    // The ops folder, then the endpoints folder, each made and its name made durable.
    {"folder-created", kMissing, ""},
    {"folder-flushed", kMissing, ""},
    {"folder-created", kMissing, ""},
    {"folder-flushed", kMissing, ""},
    // The ledger: its folder, its first segment's folder, and the segment's four files.
    {"folder-created", kMissing, kGap},
    {"folder-flushed", kMissing, kGap},
    {"folder-flushed", kMissing, kGap},
    {"folder-created", kMissing, kLogHeld},
    {"folder-flushed", kMissing, kLogHeld},
    {"folder-flushed", kMissing, kAnchorInvalid},
    {"file-flushed", kMissing, kLogHeld},
    {"folder-flushed", kMissing, kInitialization},
    {"file-flushed", kMissing, kLogHeld},
    {"folder-flushed", kMissing, kLogHeld},
    {"file-flushed", kMissing, kLogHeld},
    {"folder-flushed", kMissing, ""},
    {"file-flushed", kMissing, ""},
    // The highwater log, the same way.
    {"folder-created", kGap, ""},
    {"folder-flushed", kGap, ""},
    {"folder-flushed", kGap, ""},
    {"folder-created", kLogHeld, ""},
    {"folder-flushed", kLogHeld, ""},
    {"folder-flushed", kAnchorInvalid, ""},
    {"file-flushed", kLogHeld, ""},
    {"folder-flushed", kInitialization, ""},
    {"file-flushed", kLogHeld, ""},
    {"folder-flushed", kLogHeld, ""},
    {"file-flushed", kLogHeld, ""},
    {"folder-flushed", "", ""},
    {"file-flushed", "", ""},
    // The highwater log's first record: its event, then its anchor.
    {"file-flushed", "", ""},
    {"file-flushed", "", ""},
};

std::string native_host_path() { return platform::test_hooks::host_path_of(localstate::data_roots().native).value(); }

// What in `native` shows that sessions ran: a journal folder in `ops`, or a
// log's events that are not empty.
std::vector<std::string> history_in_native() {
  const fs::path native = native_host_path();
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(native)) {
    const fs::path& path = entry.path();
    const bool journal = entry.is_directory() && path.parent_path() == native / "ops";
    const bool events = path.filename() == chained_log::kEventsName && entry.file_size() != 0;
    if (journal || events) found.push_back(path.lexically_relative(native).string());
  }
  return found;
}

// Everything in `native` removed, the folder itself kept as it is.
void empty_native() {
  for (const fs::directory_entry& entry : fs::directory_iterator(native_host_path())) {
    platform::test_hooks::remove_host_tree(entry.path().string());
  }
}

std::vector<TraceLine> first_open_barriers() {
  const Machine machine(WriteFate::answered);
  const std::string trace = machine.host_root() + "/barriers";
  OwnerRun owner = machine.owner({"KESTRANE_TEST_BARRIER_TRACE=" + trace});
  EXPECT_EQ(state_of(owner.ask("open_owner", object_of({{"mode", "create_new"}}))), "");
  EXPECT_EQ(owner.shut_down(), 0);
  EXPECT_NE(history_in_native(), std::vector<std::string>{})
      << "a whole first open leaves nothing that history_in_native sees";
  return read_trace(trace);
}

TEST(ProgramFirstOpenKill, KilledWhileTheFirstOpenMakesTheNativeStateLaterOpensRefuseUntilNativeIsEmptied) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  std::vector<TraceLine> barriers = first_open_barriers();
  ASSERT_GT(barriers.size(), std::size(kFirstOpenRows)) << "the open makes nothing after the native state";
  barriers.resize(std::size(kFirstOpenRows));
  ASSERT_EQ(kinds_of(barriers), kinds_of(kFirstOpenRows)) << "the open's barriers changed, read the table again:\n"
                                                          << listed(barriers);

  for (std::size_t i = 0; i < barriers.size(); ++i) {
    const FirstOpenRow& row = kFirstOpenRows[i];
    SCOPED_TRACE(description(barriers[i]));
    const Machine machine(WriteFate::answered);
    OwnerRun killed = machine.owner({kill_at_barrier(barriers[i].number)});
    EXPECT_EQ(state_of(killed.ask("open_owner", object_of({{"mode", "create_new"}}))), "no answer");
    EXPECT_EQ(killed.finish(), -1) << "ended by SIGKILL";

    EXPECT_EQ(report_errors(), row.ledger_head.empty() ? std::vector<std::string>{}
                                                       : std::vector{"ledger_head " + std::string(row.ledger_head)});
    EXPECT_EQ(open_code(machine.owner_of("next", next_operation()), "create_new"), row.later);
    EXPECT_EQ(apply_disposition().state, row.later.empty() ? "DISPOSITION_OPERATION_UNKNOWN_TO_NATIVE" : row.later);
    if (row.later.empty()) continue;
    EXPECT_EQ(history_in_native(), std::vector<std::string>{});
    empty_native();
    EXPECT_EQ(open_code(machine.owner(), "create_new"), "") << "emptied, native is not a first run again";
  }
}

}  // namespace
}  // namespace kestrane::test_support
