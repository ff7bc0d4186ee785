#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::activation {

// How much of the owner's error output a run keeps, in bytes.
inline constexpr std::size_t kKeptOwnerErrorBytes = 65536;

// A run of the installed owner program for its local-state report, to its end.
struct OwnerReportRun {
  util::Bytes output;
  std::uint32_t exit_code = 0;
  // The first 64 KiB of its error output, which no verdict reads.
  util::Bytes errors;
};

// Runs the installed owner program at `owner_path` for its local-state
// report, as the helper itself runs (its working folder and environment, no
// input), reading its output and its errors together as they come so that
// neither pipe can stall it, for as long as it runs and however much it
// prints.
util::Result<OwnerReportRun> run_installed_owner_report(std::string_view owner_path);

// Whether a run's report passes: an exit code of 0 and a report that read
// every part of the native state.
util::Result<void> judge_installed_owner_report(const OwnerReportRun& run);

// The run judged. A build with test hooks writes a refused run's exit code
// and error output to its own standard error, for the test that meets it.
util::Result<void> check_installed_owner_report(std::string_view owner_path);

}  // namespace kestrane::activation
