#include "support/sweeps/crash_sweep.h"

#include <gtest/gtest.h>

#include <array>

#include "support/machines/private_drives.h"

namespace kestrane::test_support {
namespace {

namespace crash_model = platform::crash_model;
namespace faults = platform::faults;
using platform::FaultKind;

using CallCounts = std::array<std::uint64_t, platform::all_fault_kinds.size()>;

// One run in a fresh drives root: setup, then act recorded with the stop or
// failure of `point`, then the cut and the check. Returns act's calls by kind.
CallCounts run(const CrashScenario& scenario, const CrashPoint& point, std::uint32_t windows_error) {
  SCOPED_TRACE(describe(point));
  ScopedDrivesRoot drives;
  // The setup's flushes need not reach the disk either: everything it leaves
  // counts as durable when the recording starts again after it.
  crash_model::start_recording();
  if (scenario.setup) scenario.setup();
  crash_model::start_recording();
  if (point.call && point.stopped) faults::stop_before_call(point.call->kind, point.call->nth);
  if (point.call && !point.stopped) faults::fail_call(point.call->kind, point.call->nth, windows_error);
  scenario.act();
  CallCounts calls{};
  for (const FaultKind kind : platform::all_fault_kinds) calls[static_cast<std::size_t>(kind)] = faults::calls(kind);
  if (point.call) {
    EXPECT_GE(faults::calls(point.call->kind), point.call->nth) << "the planned call was never made";
  }
  crash_model::cut_power(point.cut);
  if (scenario.check) scenario.check(point);
  return calls;
}

}  // namespace

std::string describe(const CrashPoint& point) {
  std::string text = crash_model::describe(point.cut);
  if (!point.call) return "power cut after a clean run; " + text;
  return std::string(point.stopped ? "power cut before " : "power cut after the failure of ") + describe(*point.call) +
         "; " + text;
}

std::size_t sweep_power_cuts(const CrashScenario& scenario, std::span<const FaultKind> kinds,
                             std::span<const crash_model::PowerCut> cuts, std::uint32_t windows_error,
                             SweepShare share) {
  std::size_t runs = 0;
  for (const crash_model::PowerCut& cut : cuts) {
    // The clean run counts the calls, so every part makes it.
    const CallCounts counts = run(scenario, CrashPoint{std::nullopt, false, cut}, windows_error);
    ++runs;
    for (const FaultKind kind : kinds) {
      for (std::uint64_t nth = 1; nth <= counts[static_cast<std::size_t>(kind)]; ++nth) {
        for (const bool stopped : {true, false}) {
          if (!share.takes(runs++)) continue;
          run(scenario, CrashPoint{FaultPoint{kind, nth, std::nullopt}, stopped, cut}, windows_error);
        }
      }
    }
  }
  return runs;
}

CrashScenario crash_scenario_of(const FaultScenario& scenario) {
  return {scenario.setup, scenario.act, [check = scenario.check](const CrashPoint& point) {
            if (check) check(point.call ? &*point.call : nullptr);
          }};
}

}  // namespace kestrane::test_support
