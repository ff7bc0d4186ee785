#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "activation/activation_flow.h"
#include "activation/activation_plan.h"
#include "activation/install_layout.h"

// Runs of the activation flow on a test's private drives, all for one release
// made by hand (no package behind it), and what an install of it writes.
namespace kestrane::activation::flow_runs {

inline constexpr std::string_view kDrive = "C:\\";
inline constexpr std::string_view kVerified = "EXISTING_VERIFIED_NO_CHANGE";
inline constexpr std::string_view kReady = "READY_FOR_REVIEW_NO_CHANGE";
inline constexpr std::string_view kInstalled = "READONLY_PREREQUISITES_INSTALLED";
// The tree names, relative to the drive, of the two roots.
inline constexpr std::string_view kMachineName = "ProgramData/Quastrel";
inline constexpr std::string_view kProgramName = "Program Files/Quastrel";
// A file of someone else's that no run may touch.
inline constexpr std::string_view kForeignFile = "C:\\ProgramData\\other.txt";

// Execution ids of three runs one after the other.
inline constexpr std::string_view kFirstRun = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kLaterRun = "fedcba9876543210fedcba9876543210";
inline constexpr std::string_view kThirdRun = "00000000000000000000000000000003";

// The plan of one run; every run installs the same release.
ActivationPlan plan_of_run(std::string_view execution_id);

// The status of a result, or the code of a refusal.
std::string outcome_of(const util::Result<ActivationResult>& result);
// One run with its own context, dropped at its end.
std::string run_flow(std::string_view execution_id, bool install);

// The parents of the two roots, as a fresh machine has them, and the foreign file.
void lay_out_machine();

// The twelve lines of a completed install of `plan`, in order, each with its
// line feed, written out in full.
std::vector<std::string> expected_lines(const ActivationPlan& plan);
// Those of the first run.
std::vector<std::string> expected_lines();
// The first `count` of the first run's, as they stand in the log.
std::string expected_log(std::size_t count);
std::string interruption_line(std::string_view code);
// The objects whose lines follow the begin line, in the order of those lines.
std::vector<Target> recorded_objects();
// The first run's receipts log as it stands; empty when there is none.
std::string first_run_log();

}  // namespace kestrane::activation::flow_runs
