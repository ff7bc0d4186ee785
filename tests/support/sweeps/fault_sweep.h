#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fault_injection.h"

namespace kestrane::test_support {

// One call of the seam made to fail: the nth call of its kind, counted from
// the start of the scenario's act; for a torn write, how many bytes it kept.
struct FaultPoint {
  platform::FaultKind kind = platform::FaultKind::open;
  std::uint64_t nth = 0;
  std::optional<std::size_t> kept_bytes;
};
std::string describe(const FaultPoint& point);

// The part of a sweep that one test runs, when a long sweep runs as several
// tests side by side (support/sweeps/sweep_parts.h): of `parts`, part `part`
// takes the rows part, part + parts, part + 2 * parts, ..., so every row runs
// in exactly one part and the parts share the costly rows alike. A sweep's
// clean run, which counts the calls, runs in every part.
struct SweepShare {
  std::size_t part = 0;
  std::size_t parts = 1;
  bool takes(std::size_t row) const { return row % parts == part; }
};

// The path of `name` in the folder every run of a sweep starts from empty: on
// POSIX the root of a private drive C: of the run's own, `C:\name`; on
// Windows, which has no private drives, a folder of this process's own on the
// machine's C:, made anew for each run.
std::string swept_path(std::string_view name);

// A durable operation to sweep. Each run starts from an empty swept folder.
struct FaultScenario {
  std::function<void()> setup;                         // builds the starting state; never faulted, never counted
  std::function<void()> act;                           // the operation under test
  std::function<void(const FaultPoint* point)> check;  // runs unfaulted after act; point is null on the clean run
};

// Runs the scenario once without faults, counting act's calls of each kind in
// `kinds`, then once for every counted call with exactly that call failing
// with `windows_error`. With `every` above 1, only the first call of each kind
// and every `every`th after it fail: for kinds an operation makes by the
// hundred, each failing as its neighbours do. Returns the number of faulted
// runs of the whole sweep, of which `share` runs its part.
std::size_t sweep_failing_calls(const FaultScenario& scenario, std::span<const platform::FaultKind> kinds,
                                std::uint32_t windows_error, std::uint64_t every = 1, SweepShare share = {});

// Like sweep_failing_calls over writes, but each write is torn: it keeps each
// of `kept_bytes` in turn (clipped to its length) and then fails.
std::size_t sweep_torn_writes(const FaultScenario& scenario, std::span<const std::size_t> kept_bytes,
                              std::uint32_t windows_error, SweepShare share = {});

// From the call after the `nth` call of `kind` on, every call of the seam fails
// and changes nothing, as if the process had died right after that call: the
// disk keeps what the calls up to it wrote, flushed or not. (A power cut can
// lose more; the crash model is for that.)
void stop_disk_after_call(platform::FaultKind kind, std::uint64_t nth);

// Like sweep_failing_calls, but each run stops the disk right after one of the
// counted calls of `kinds`, in turn.
std::size_t sweep_stopping_after_calls(const FaultScenario& scenario, std::span<const platform::FaultKind> kinds,
                                       SweepShare share = {});

}  // namespace kestrane::test_support
