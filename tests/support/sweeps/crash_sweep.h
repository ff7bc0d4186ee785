#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/crash_model.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/sweeps/fault_sweep.h"

// Crash sweeps: a durable operation run under the crash model of the seam,
// with the power cut at every point where it changes what is on disk.
//
//   Outcome outcome;  // what the act acknowledged
//   test_support::sweep_power_cuts({
//       .setup = [] { /* the starting state; counts as durable */ },
//       .act = [&] { /* the operation; notes what it acknowledged; drops every handle */ },
//       .check = [&](const test_support::CrashPoint& point) {
//         /* reopen: every acknowledged record is there, and the store opens or refuses with its code */
//       }});
namespace kestrane::test_support {

// Where the power was cut in one run, and what the cut left.
struct CrashPoint {
  // The call at which things went wrong; none when the act ran cleanly to its end.
  std::optional<FaultPoint> call;
  // Whether the machine stopped just before that call, with the power cut
  // there; otherwise the call failed with an error, the act ran on, and the
  // power was cut after it.
  bool stopped = false;
  platform::crash_model::PowerCut cut;
};
std::string describe(const CrashPoint& point);

struct CrashScenario {
  std::function<void()> setup;                         // never recorded, never faulted
  std::function<void()> act;                           // must drop every handle it opened
  std::function<void(const CrashPoint& point)> check;  // after the cut, with the seam working again
};

// The calls that change what is on disk.
inline constexpr std::array<platform::FaultKind, 8> durable_call_kinds = {
    platform::FaultKind::create,       platform::FaultKind::create_lock,      platform::FaultKind::write,
    platform::FaultKind::flush,        platform::FaultKind::create_directory, platform::FaultKind::rename,
    platform::FaultKind::volume_flush, platform::FaultKind::set_length};

// Counts act's calls of `kinds` in a clean run; then, for each of `cuts`,
// runs the scenario (each run on a private drives root) with the power cut
// after the clean act, stopped just before each counted call, and after each
// counted call failed with `windows_error`. Returns the number of runs of the
// whole sweep, of which `share` runs its part.
std::size_t sweep_power_cuts(
    const CrashScenario& scenario, std::span<const platform::FaultKind> kinds = durable_call_kinds,
    std::span<const platform::crash_model::PowerCut> cuts = platform::crash_model::every_power_cut,
    std::uint32_t windows_error = platform::win_error::io_device, SweepShare share = {});

// A fault sweep's scenario under power cuts: its check gets the call that
// failed or stopped the machine, or null after a clean run.
CrashScenario crash_scenario_of(const FaultScenario& scenario);

}  // namespace kestrane::test_support
