#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "activation/activation_flow.h"
#include "activation/codes.h"
#include "flow_runs.h"
#include "installed_tree.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/machines/drive_tree.h"
#include "support/sweeps/crash_sweep.h"
#include "support/sweeps/fault_sweep.h"

// Installs that fail at any call or lose their power at any barrier.
namespace kestrane::activation::flow_runs {
namespace {

using Kind = Target::Kind;
using test_support::Tree;
using test_support::tree_of;

// The codes with which the begin line's own append can fail once the whole
// line is on disk (a write can fail after it landed): it leaves no
// interruption line, since no install step had begun.
bool is_begin_durability_failure(std::string_view outcome) {
  return outcome == codes::ACTIVATION_RECEIPT_WRITE || outcome == codes::ACTIVATION_RECEIPT_FLUSH ||
         outcome == codes::FIXED_VOLUME_FLUSH_OPEN || outcome == codes::FIXED_VOLUME_METADATA_FLUSH_FAILED;
}

// How a receipts log splits: the complete lines of the install order it
// starts with, the start of the next one, and what follows that.
struct LogShape {
  std::size_t complete = 0;
  std::size_t partial = 0;
  std::string rest;
};

LogShape shape_of(const std::string& log, const std::vector<std::string>& lines, std::string_view interruption) {
  LogShape shape;
  std::size_t at = 0;
  while (shape.complete < lines.size() && log.compare(at, lines[shape.complete].size(), lines[shape.complete]) == 0) {
    at += lines[shape.complete].size();
    ++shape.complete;
  }
  const std::string after = log.substr(at);
  const std::string next = shape.complete < lines.size() ? lines[shape.complete] : "";
  // The longest start of the next line after which what is left starts the interruption line.
  for (std::size_t cut = std::min(after.size(), next.size()) + 1; cut-- > 0;) {
    if (after.compare(0, cut, next, 0, cut) != 0) continue;
    if (interruption.substr(0, after.size() - cut) == after.substr(cut)) {
      shape.partial = cut;
      shape.rest = after.substr(cut);
      return shape;
    }
  }
  shape.rest = after;
  shape.partial = std::string::npos;  // neither a step nor the interruption
  return shape;
}

// What the sweeps hold after every run: a run reports success only when no
// call failed; the log is the install order up to where it stopped, then
// the interruption naming the run's code; every recorded object stays; and a
// later run of either mode reports what the machine holds without changing it.
class InterruptedInstall {
 public:
  void act() {
    const ActivationPlan plan = plan_of_run(kFirstRun);
    InstallContext context = test_tree::context_of(plan);
    outcome_ = outcome_of(activate_or_verify(context, plan, true));
  }

  // `stopped`: the machine stopped at the faulted call, so nothing after it was written.
  void check(bool clean, bool stopped) {
    // Every call of an install counts: none fails, and no machine stops, without failing the run.
    EXPECT_EQ(outcome_ == kInstalled, clean) << outcome_;
    if (clean) installed_ = tree_of(kDrive);
    EXPECT_EQ(test_support::read_text(kForeignFile), "not ours");
    expect_log_of_the_steps(stopped);
    expect_later_runs_change_nothing();
  }

 private:
  void expect_log_of_the_steps(bool stopped) {
    const auto lines = expected_lines();
    const bool succeeded = outcome_ == kInstalled;
    const std::string interruption = succeeded ? "" : interruption_line(outcome_);
    const LogShape shape = shape_of(first_run_log(), lines, interruption);
    ASSERT_NE(shape.partial, std::string::npos) << "a log that is no start of the install order: " << first_run_log();
    if (succeeded) {
      EXPECT_EQ(shape.complete, lines.size()) << first_run_log();
      EXPECT_TRUE(shape.rest.empty());
    }
    if (!shape.rest.empty()) {
      EXPECT_GE(shape.complete, 1u) << "an interruption without a begin line";
    }
    // Unless the machine stopped, or the begin line's own append failed, a
    // failure after the begin line is recorded whole.
    if (!succeeded && !stopped && shape.complete >= 1 && shape.rest != interruption) {
      EXPECT_TRUE(shape.complete == 1 && shape.partial == 0 && is_begin_durability_failure(outcome_))
          << outcome_ << " left no interruption line: " << first_run_log();
    }
    if (stopped) {
      EXPECT_TRUE(shape.rest.empty()) << "written after the machine stopped";
    }
    const auto objects = recorded_objects();
    for (std::size_t line = 1; line < shape.complete && line <= objects.size(); ++line) {
      EXPECT_TRUE(test_support::path_exists(objects[line - 1].path())) << objects[line - 1].path();
    }
    if (shape.complete >= 2) {
      EXPECT_TRUE(test_support::path_exists(Target(Kind::Marker).path()));
    }
  }

  void expect_later_runs_change_nothing() const {
    const Tree before = tree_of(kDrive);
    if (!before.contains(std::string(kMachineName))) {
      const bool program = before.contains(std::string(kProgramName));
      EXPECT_EQ(run_flow(kLaterRun, false),
                program ? codes::EXISTING_PROGRAM_WITHOUT_MACHINE_ROOT_PRESERVE.text() : kReady);
      EXPECT_EQ(tree_of(kDrive), before);
      // Nothing of an install stands: a new one starts from the beginning.
      EXPECT_EQ(run_flow(kThirdRun, true),
                program ? codes::EXISTING_PROGRAM_WITHOUT_MACHINE_ROOT_PRESERVE.text() : kInstalled);
      return;
    }
    const std::string review = run_flow(kLaterRun, false);
    EXPECT_EQ(tree_of(kDrive), before);
    EXPECT_EQ(run_flow(kThirdRun, true), review);
    EXPECT_EQ(tree_of(kDrive), before);
    EXPECT_NE(review, kReady);
    EXPECT_NE(review, kInstalled);
    if (review == kVerified) {
      // Only a complete installation verifies; its log may end otherwise.
      Tree now = before;
      Tree complete = installed_;
      now.erase(std::string(kMachineName) + "/install_receipts/" + std::string(kFirstRun) + ".jsonl");
      complete.erase(std::string(kMachineName) + "/install_receipts/" + std::string(kFirstRun) + ".jsonl");
      EXPECT_EQ(now, complete);
    }
  }

  std::string outcome_;
  Tree installed_;
};

// An install makes some 1,100 calls; nine in ten are the opens, handle
// queries and security reads of the path guards, the held parents and the
// access checks, each failing its step as its neighbours do, and every volume
// flush opens the volume just before it flushes it: those are failed by
// samples, every other call in turn.
TEST(ActivationFlowSweep, EveryFailedCallIsReportedAndLeavesWhatTheNextRunExpects) {
  InterruptedInstall install;
  const test_support::FaultScenario scenario{
      lay_out_machine, [&] { install.act(); },
      [&](const test_support::FaultPoint* point) { install.check(point == nullptr, false); }};
  const std::array<platform::FaultKind, 4> sampled = {platform::FaultKind::open, platform::FaultKind::file_info,
                                                      platform::FaultKind::security, platform::FaultKind::volume_open};
  std::vector<platform::FaultKind> every;
  std::copy_if(platform::all_fault_kinds.begin(), platform::all_fault_kinds.end(), std::back_inserter(every),
               [&](auto kind) { return std::find(sampled.begin(), sampled.end(), kind) == sampled.end(); });
  EXPECT_GT(test_support::sweep_failing_calls(scenario, every, platform::win_error::io_device), 120u);
  EXPECT_GT(test_support::sweep_failing_calls(scenario, sampled, platform::win_error::io_device, 25), 30u);
  EXPECT_GT(test_support::sweep_torn_writes(scenario, std::array<std::size_t, 1>{7}, platform::win_error::disk_full),
            20u);
}

// The cut falls before and after each barrier that makes a step durable, with
// every name and byte not yet flushed lost; and in the middle of every line
// and file written, with what was written torn.
TEST(ActivationFlowSweep, APowerCutAnywhereLeavesWhatTheNextRunExpects) {
  InterruptedInstall install;
  const test_support::CrashScenario scenario{
      lay_out_machine, [&] { install.act(); },
      [&](const test_support::CrashPoint& point) { install.check(!point.call, point.stopped); }};
  using platform::FaultKind;
  using platform::crash_model::PowerCut;
  using platform::crash_model::UnflushedData;
  using platform::crash_model::UnflushedNames;
  const std::array<PowerCut, 1> worst = {{{UnflushedNames::lost, UnflushedData::lost}}};
  const std::array<PowerCut, 1> torn = {{{UnflushedNames::kept, UnflushedData::torn}}};
  EXPECT_GT(test_support::sweep_power_cuts(scenario, std::array{FaultKind::volume_flush}, worst), 40u);
  EXPECT_GT(test_support::sweep_power_cuts(scenario, std::array{FaultKind::write}, torn), 40u);
}

}  // namespace
}  // namespace kestrane::activation::flow_runs
