// kestrane-owner stopped by one failed call of a fresh machine's very first
// session open: each of its writes, flushes, creates, folder creates and
// renames failed in turn, each write torn, and every tenth size query failed,
// from the making of the native state to the journal's. A failed write
// poisons its log for good, so where a kill leaves nothing refused, a failed
// call can: at the highwater log's first record, at the ledger's entry, or at
// the highwater record after it. Every row checks the operator's rule
// (first_open_stops.h): wherever later opens are refused it lets `native` be
// emptied, after which the operation opens as on a first run, unless the
// ledger's anchors hold a byte; and it never allows emptying once the
// confirmation's ledger entry was acknowledged or a journal made.
//
// One whole open counts the calls of each kind its process makes; each row
// runs the open again on a fresh machine, its owner started with one of them
// failed (KESTRANE_TEST_FAIL_CALL, platform/fault_environment.h) and with the
// barrier trace, which tells how far it got.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "programs/first_open_stops.h"
#include "programs/owner_machine.h"
#include "support/sweeps/fault_sweep.h"
#include "support/sweeps/sweep_parts.h"
#include "support/tools/demo_protocol.h"

namespace kestrane::test_support {
namespace {

using platform::FaultKind;

struct SweptKind {
  FaultKind kind;
  // Only the first call and every `every`th after it fail: an open makes
  // some two hundred size queries, each failing as its neighbours do (the
  // local state's own sweeps fail every one of the native state's).
  std::uint64_t every = 1;
};
constexpr SweptKind kSweptKinds[] = {{FaultKind::write},  {FaultKind::flush},
                                     {FaultKind::create}, {FaultKind::create_directory},
                                     {FaultKind::rename}, {FaultKind::file_info, 10}};
// Torn inside each frame and initialization file of the logs (all over 200
// bytes); an owner lock file of 40 bytes or fewer is written whole first.
constexpr std::size_t kKeptBytes[] = {40};

// Every call of the swept kinds that the whole open made, failed or torn.
std::vector<FaultPoint> fault_points(const WholeFirstOpen& whole) {
  std::vector<FaultPoint> points;
  for (const SweptKind& swept : kSweptKinds) {
    const auto made = whole.calls.find(platform::fault_kind_name(swept.kind));
    const std::uint64_t calls = made == whole.calls.end() ? 0 : made->second;
    for (std::uint64_t nth = 1; nth <= calls; nth += swept.every) points.push_back({swept.kind, nth, std::nullopt});
    if (swept.kind != FaultKind::write) continue;
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
      for (const std::size_t kept : kKeptBytes) points.push_back({swept.kind, nth, kept});
    }
  }
  return points;
}

// The environment entry that makes the owner meet `point`: a failed call
// answers as a device would, a torn write as a full disk does.
std::string failing(const FaultPoint& point) {
  const std::uint32_t error = point.kept_bytes ? platform::win_error::disk_full : platform::win_error::io_device;
  std::string planned = "KESTRANE_TEST_FAIL_CALL=" + std::string(platform::fault_kind_name(point.kind)) + " " +
                        std::to_string(point.nth) + " " + std::to_string(error);
  if (point.kept_bytes) planned += " " + std::to_string(*point.kept_bytes);
  return planned;
}

// Each row runs five processes and more: the rows run in parts, side by side.
class ProgramFirstOpenFaults : public SweepPartTest<> {};

TEST_P(ProgramFirstOpenFaults, AFailedCallLeavesLaterOpensRefusedOnlyUntilTheRuleLetsNativeBeEmptied) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const std::vector<FaultPoint> points = fault_points(whole_first_open());
  ASSERT_GT(points.size(), 100U) << "the open's calls were not counted";

  // What the stopped open answered, and then later opens, for the output.
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!share().takes(i)) continue;
    SCOPED_TRACE(describe(points[i]));
    const Machine machine(WriteFate::answered);
    const std::string trace = machine.host_root() + "/barriers";
    OwnerRun stopped = machine.owner({failing(points[i]), "KESTRANE_TEST_BARRIER_TRACE=" + trace});
    const std::string answer = state_of(stopped.ask("open_owner", object_of({{"mode", "create_new"}})));
    // Its exit code is not the point: a failed call before the open may stop the process.
    static_cast<void>(stopped.shut_down());
    const AfterStop after = expect_the_rule_after_the_stop(machine, read_trace(trace));
    ++seen["open " + (answer.empty() ? "made" : answer) + ", later opens " +
           (after.later.empty() ? "made" : "refused " + after.later)];
  }
  for (const auto& [outcome, runs] : seen) std::cout << outcome << ": " << runs << " runs\n";
}

INSTANTIATE_TEST_SUITE_P(Parts, ProgramFirstOpenFaults, sweep_parts(6), part_name);

}  // namespace
}  // namespace kestrane::test_support
