/*
 * Runs a scenario again and again, each time making one seam call fail, tearing one write, or
 * stopping the disk after one call. Each sweep first does a clean run to count act's calls of each
 * kind, then one run per counted call, and for torn writes one per kept length, each in a fresh
 * world. run resets the fault state around setup so that counts start at act, arms the fault,
 * reads the counts and resets again so check runs unfaulted. A row is numbered even when the share
 * skips it, so every part sees the same numbering and returns the same total.
 */
#include "support/sweeps/fault_sweep.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/windows_numbers.h"

#ifdef _WIN32
#include <filesystem>
#include <system_error>

#include "platform/directory.h"
#include "platform/process.h"
#else
#include "support/machines/private_drives.h"
#endif

namespace kestrane::test_support {
namespace {

namespace faults = platform::faults;
using platform::FaultKind;

using CallCounts = std::array<std::uint64_t, platform::all_fault_kinds.size()>;

std::size_t index_of(FaultKind kind) { return static_cast<std::size_t>(kind); }

#ifdef _WIN32
const std::string& swept_folder() {
  // The process id keeps apart sweeps run by test processes at the same time; the static makes the
  // name once.
  static const std::string folder = "C:\\kestrane-sweep-" + std::to_string(platform::current_process_id());
  return folder;
}

// The swept folder, empty for the life of the object and gone after it.
class FreshWorld {
 public:
  FreshWorld() {
    // This clears whatever an earlier run left when it ended before its destructor ran; removal
    // errors are ignored because a missing folder is the goal.
    remove();
    EXPECT_TRUE(platform::create_directory(swept_folder())) << swept_folder();
  }
  ~FreshWorld() { remove(); }
  FreshWorld(const FreshWorld&) = delete;
  FreshWorld& operator=(const FreshWorld&) = delete;

 private:
  static void remove() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(swept_folder()), ignored);
  }
};
#else
using FreshWorld = ScopedDrivesRoot;
#endif

// One run in a fresh world: setup, then act with `arm` applied, then check.
CallCounts run(const FaultScenario& scenario, const std::function<void()>& arm, const FaultPoint* point) {
  FreshWorld world;
  faults::reset();
  if (scenario.setup) scenario.setup();
  // The second reset makes each call number count from the start of act, as FaultPoint::nth is
  // defined.
  faults::reset();
  arm();
  scenario.act();
  CallCounts counts{};
  for (const FaultKind kind : platform::all_fault_kinds) counts[index_of(kind)] = faults::calls(kind);
  // The counts are read before this reset, so check runs with the seam working.
  faults::reset();
  if (point != nullptr) {
    // Fewer calls than the clean run made means the fault never fired, so the run tested nothing.
    EXPECT_GE(counts[index_of(point->kind)], point->nth) << "the planned call was never made";
  }
  if (scenario.check) scenario.check(point);
  return counts;
}

CallCounts clean_run(const FaultScenario& scenario) {
  SCOPED_TRACE("clean run");
  // The no-op arm and the null point mark this run for check as the clean run.
  return run(
      scenario, [] {}, nullptr);
}

// Calls of each kind that a stopped disk fails; more would pass again. Waits
// for a lock or a move poll for 250 ms each, some 125 calls a wait.
constexpr std::uint64_t kStoppedCallBound = 1024;

}  // namespace

#ifdef _WIN32
std::string swept_path(std::string_view name) { return swept_folder() + "\\" + std::string(name); }
#else
// On POSIX each run's private drive C: is already fresh, so its root serves as the swept folder.
std::string swept_path(std::string_view name) { return "C:\\" + std::string(name); }
#endif

std::string describe(const FaultPoint& point) {
  std::string text = "call " + std::to_string(point.nth) + " of " + std::string(platform::fault_kind_name(point.kind));
  if (point.kept_bytes) text += " torn after " + std::to_string(*point.kept_bytes) + " bytes";
  return text;
}

std::size_t sweep_failing_calls(const FaultScenario& scenario, std::span<const FaultKind> kinds,
                                std::uint32_t windows_error, std::uint64_t every, SweepShare share) {
  const CallCounts counts = clean_run(scenario);
  std::size_t runs = 0;
  for (const FaultKind kind : kinds) {
    // With `every` at 10 and 25 calls, calls 1, 11 and 21 fail.
    for (std::uint64_t nth = 1; nth <= counts[index_of(kind)]; nth += every) {
      if (!share.takes(runs++)) continue;
      const FaultPoint point{kind, nth, std::nullopt};
      SCOPED_TRACE(describe(point));
      run(
          scenario, [&] { faults::fail_call(kind, nth, windows_error); }, &point);
    }
  }
  return runs;
}

std::size_t sweep_torn_writes(const FaultScenario& scenario, std::span<const std::size_t> kept_bytes,
                              std::uint32_t windows_error, SweepShare share) {
  const CallCounts counts = clean_run(scenario);
  std::size_t runs = 0;
  for (std::uint64_t nth = 1; nth <= counts[index_of(FaultKind::write)]; ++nth) {
    // Rows are writes times kept lengths: 3 writes with kept_bytes {0, 5} give 6 rows.
    for (const std::size_t kept : kept_bytes) {
      if (!share.takes(runs++)) continue;
      const FaultPoint point{FaultKind::write, nth, kept};
      SCOPED_TRACE(describe(point));
      run(
          scenario, [&] { faults::tear_write(nth, kept, windows_error); }, &point);
    }
  }
  return runs;
}

void stop_disk_after_call(FaultKind kind, std::uint64_t nth) {
  // When it fires, the hook reads how many calls of each kind have been made so far and arms
  // failures for the next kStoppedCallBound calls of every kind.
  faults::before_call(kind, nth, [] {
    for (const FaultKind each : platform::all_fault_kinds) {
      const std::uint64_t made = faults::calls(each);
      // With 3 calls already made, calls 4 through 1027 of that kind fail.
      for (std::uint64_t later = made + 1; later <= made + kStoppedCallBound; ++later) {
        faults::fail_call(each, later, platform::win_error::io_device);
      }
    }
  });
}

std::size_t sweep_stopping_after_calls(const FaultScenario& scenario, std::span<const FaultKind> kinds,
                                       SweepShare share) {
  const CallCounts counts = clean_run(scenario);
  std::size_t runs = 0;
  for (const FaultKind kind : kinds) {
    for (std::uint64_t nth = 1; nth <= counts[index_of(kind)]; ++nth) {
      if (!share.takes(runs++)) continue;
      const FaultPoint point{kind, nth, std::nullopt};
      SCOPED_TRACE("disk stopped after " + describe(point));
      const CallCounts made = run(
          scenario, [&] { stop_disk_after_call(kind, nth); }, &point);
      // A call beyond the bound would pass again and write after the stop.
      for (const FaultKind each : platform::all_fault_kinds) {
        // The bound is checked against all of act's calls, including those made before the stop,
        // so it errs on the strict side.
        EXPECT_LT(made[index_of(each)], kStoppedCallBound) << "too many calls for a stopped disk";
      }
    }
  }
  return runs;
}

}  // namespace kestrane::test_support
