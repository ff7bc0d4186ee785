// kestrane-owner killed (SIGKILL) at each durable barrier of a fresh
// machine's very first session open. While it makes the native state (the
// `ops` and `endpoints` folders, the ledger, the highwater log and its first
// record) a kill can leave it half made, and nothing repairs it: every later
// open and disposition is refused, with a code that tells nothing of why, and
// the local-state report may show no error at all. Past the native state a
// kill leaves nothing refused. At every barrier the operator's rule holds
// (first_open_stops.h): it lets `native` be emptied, which makes the next
// open a first run again, wherever later opens are refused, and never once
// the confirmation's ledger entry was acknowledged or a journal made.
//
// One run with the barrier trace lists the barriers of the open; each row of
// the table names one of those that make the native state, in order, and the
// open runs again on a fresh machine with the owner killed right after each
// barrier of the whole open.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "programs/first_open_stops.h"
#include "programs/owner_machine.h"
#include "support/sweeps/sweep_parts.h"
#include "support/tools/demo_protocol.h"

namespace kestrane::test_support {
namespace {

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

// Each row runs five processes and more: the rows run in parts, side by side.
class ProgramFirstOpenKill : public SweepPartTest<> {};

TEST_P(ProgramFirstOpenKill, KilledAtEachBarrierLaterOpensRefuseOnlyUntilTheRuleLetsNativeBeEmptied) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const std::vector<TraceLine> barriers = whole_first_open().barriers;
  ASSERT_GT(barriers.size(), std::size(kFirstOpenRows)) << "the open makes nothing after the native state";
  const auto native_state_end = barriers.begin() + static_cast<std::ptrdiff_t>(std::size(kFirstOpenRows));
  const std::vector<TraceLine> native_state(barriers.begin(), native_state_end);
  ASSERT_EQ(kinds_of(native_state), kinds_of(kFirstOpenRows)) << "the open's barriers changed, read the table again:\n"
                                                              << listed(barriers);

  for (std::size_t i = 0; i < barriers.size(); ++i) {
    if (!share().takes(i)) continue;
    SCOPED_TRACE(description(barriers[i]));
    const Machine machine(WriteFate::answered);
    OwnerRun killed = machine.owner({kill_at_barrier(barriers[i].number)});
    EXPECT_EQ(state_of(killed.ask("open_owner", object_of({{"mode", "create_new"}}))), "no answer");
    EXPECT_EQ(killed.finish(), -1) << "ended by SIGKILL";

    const std::vector<std::string> report = report_errors();
    const std::vector<TraceLine> passed(barriers.begin(), barriers.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    const AfterStop after = expect_the_rule_after_the_stop(machine, passed);
    if (i >= std::size(kFirstOpenRows)) {
      EXPECT_EQ(after.later, "") << "a kill past the native state left later opens refused";
      continue;
    }
    const FirstOpenRow& row = kFirstOpenRows[i];
    EXPECT_EQ(report, row.ledger_head.empty() ? std::vector<std::string>{}
                                              : std::vector{"ledger_head " + std::string(row.ledger_head)});
    EXPECT_EQ(after.later, row.later);
    EXPECT_EQ(after.disposition, row.later.empty() ? "DISPOSITION_OPERATION_UNKNOWN_TO_NATIVE" : row.later);
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, ProgramFirstOpenKill, sweep_parts(3), part_name);

}  // namespace
}  // namespace kestrane::test_support
