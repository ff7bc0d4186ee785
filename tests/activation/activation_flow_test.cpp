#include "activation/activation_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "activation/codes.h"
#include "activation/install_marker.h"
#include "activation/protected_objects.h"
#include "crash_sweep.h"
#include "drive_files.h"
#include "drive_tree.h"
#include "fault_sweep.h"
#include "guards/object_security.h"
#include "installed_tree.h"
#include "platform/directory.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "private_drives.h"
#include "result_code.h"
#include "util/hex.h"

namespace kestrane::activation {
namespace {

using Kind = Target::Kind;
using test_support::Tree;
using test_support::tree_of;
namespace faults = platform::faults;
namespace hooks = platform::test_hooks;

constexpr std::string_view kDrive = "C:\\";
constexpr std::string_view kVerified = "EXISTING_VERIFIED_NO_CHANGE";
constexpr std::string_view kReady = "READY_FOR_REVIEW_NO_CHANGE";
constexpr std::string_view kInstalled = "READONLY_PREREQUISITES_INSTALLED";
// The tree names, relative to the drive, of the two roots and of a file no install may touch.
constexpr std::string_view kMachineName = "ProgramData/Quastrel";
constexpr std::string_view kProgramName = "Program Files/Quastrel";
constexpr std::string_view kForeignFile = "C:\\ProgramData\\other.txt";
constexpr std::uint32_t kModify = 0x1301bf;

// The plan of one run; every run of these tests installs the same release.
ActivationPlan plan_of_run(std::string_view execution_id) {
  ActivationPlan plan = test_tree::sample_plan(test_support::bytes_of("the owner program"));
  plan.execution_id = execution_id;
  return plan;
}
constexpr std::string_view kFirstRun = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kLaterRun = "fedcba9876543210fedcba9876543210";
constexpr std::string_view kThirdRun = "00000000000000000000000000000003";

// The status of a result, or the code of a refusal.
std::string outcome_of(const util::Result<ActivationResult>& result) {
  if (!result) return std::string(result.error().code.text());
  const auto bytes = activation_result_document(*result);
  const std::string document(bytes.begin(), bytes.end());
  for (const std::string_view status : {kVerified, kReady, kInstalled}) {
    if (document.find("\"status\":\"" + std::string(status) + "\"") != std::string::npos) return std::string(status);
  }
  return "no known status: " + document;
}

std::string run_flow(std::string_view execution_id, bool install) {
  const ActivationPlan plan = plan_of_run(execution_id);
  InstallContext context = test_tree::context_of(plan);
  return outcome_of(activate_or_verify(context, plan, install));
}

// The parents of the two roots, as a fresh machine has them, and one file of someone else's.
void lay_out_machine() {
  test_support::make_folder("C:\\ProgramData");
  test_support::make_folder("C:\\Program Files");
  test_support::make_file(kForeignFile, "not ours");
}

// The twelve lines of a completed install of the first run, in order, each with its line feed.
std::vector<std::string> expected_lines() {
  const ActivationPlan plan = plan_of_run(kFirstRun);
  const std::string product = plan.release.product_sha256;
  const auto dir = [](std::string_view target) {
    return R"({"event":"directory_created","target":)" + std::string(target) + "}\n";
  };
  const auto file = [](const util::Bytes& bytes, std::string_view target) {
    return R"({"event":"file_committed_create_new","sha256":")" + util::sha256_hex(bytes) + R"(","target":)" +
           std::string(target) + "}\n";
  };
  return {R"({"PLC_requests":0,"event":"activation_begin","execution_id":")" + std::string(kFirstRun) +
              R"(","native_state_preserved":true,"operator_sid":"S-1-5-21-1-2-3-1000","release_sha256":")" +
              std::string(64, 'a') + R"(","root_sha256":")" + std::string(64, 'd') +
              R"(","schema":"native-build08-installation-event/1"})"
              "\n",
          dir(R"("SiteDir")"),
          dir(R"("TrustDir")"),
          dir(R"("Program")"),
          dir(R"("ProgramNative")"),
          dir(R"("ProgramBuild")"),
          dir(R"({"Version":")" + product + R"("})"),
          file(plan.site_policy_bytes, R"("Site")"),
          file(plan.site_audit_bytes, R"("Audit")"),
          file(plan.trust_chain_bytes, R"("Trust")"),
          file(plan.product_bytes, R"({"Binary":")" + product + R"("})"),
          "{\"PLC_requests\":0,\"event\":\"read_only_prerequisites_installed\",\"native_state_preserved\":true}\n"};
}

std::string interruption_line(std::string_view code) {
  return R"({"PLC_requests":0,"error":")" + std::string(code) +
         R"(","event":"interrupted_preserve_no_rollback","native_state_preserved":true})"
         "\n";
}

// The objects whose lines follow the begin line, in the order of those lines.
std::vector<Target> recorded_objects() {
  const std::string product = plan_of_run(kFirstRun).release.product_sha256;
  return {Target(Kind::SiteDir),      Target(Kind::TrustDir),   Target(Kind::Program), Target(Kind::ProgramNative),
          Target(Kind::ProgramBuild), Target::version(product), Target(Kind::Site),    Target(Kind::Audit),
          Target(Kind::Trust),        Target::binary(product)};
}

std::string first_run_log_path() { return Target::receipt(std::string(kFirstRun)).path(); }

std::string log_text() {
  if (!test_support::path_exists(first_run_log_path())) return "";
  return test_support::read_text(first_run_log_path());
}

std::string joined(const std::vector<std::string>& lines, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += lines.at(i);
  return text;
}

class ActivationFlow : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    lay_out_machine();
  }
};

TEST_F(ActivationFlow, ReviewOnACleanMachineCreatesNothing) {
  const Tree before = tree_of(kDrive);
  EXPECT_EQ(run_flow(kFirstRun, false), kReady);
  EXPECT_EQ(tree_of(kDrive), before);
}

TEST_F(ActivationFlow, AProgramRootWithoutAMachineRootIsLeftAsItIsInBothModes) {
  test_support::make_folder(kProgramRoot);
  test_support::make_file("C:\\Program Files\\Quastrel\\left.txt", "left");
  const Tree before = tree_of(kDrive);
  for (const bool install : {false, true}) {
    EXPECT_EQ(run_flow(kFirstRun, install), codes::EXISTING_PROGRAM_WITHOUT_MACHINE_ROOT_PRESERVE) << install;
    EXPECT_EQ(tree_of(kDrive), before) << install;
  }
}

TEST_F(ActivationFlow, APlanOfTheWrongShapesIsRefusedBeforeAnythingIsAsked) {
  struct Case {
    const char* what;
    std::function<void(ActivationPlan&)> change;
  };
  const std::vector<Case> cases = {
      {"an execution id in upper case", [](auto& plan) { plan.execution_id = "0123456789ABCDEF0123456789ABCDEF"; }},
      {"an execution id one short", [](auto& plan) { plan.execution_id.pop_back(); }},
      {"a release digest in upper case", [](auto& plan) { plan.release_sha256 = std::string(64, 'A'); }},
      {"a release digest one short", [](auto& plan) { plan.release_sha256.pop_back(); }},
      {"a group as the operator", [](auto& plan) { plan.operator_sid = "S-1-5-32-544"; }},
      {"the local system as the operator", [](auto& plan) { plan.operator_sid = "S-1-5-18"; }},
  };
  // A machine root stands: a probe would lead to the inspection and its refusal.
  test_support::make_folder(kMachineRoot);
  const Tree before = tree_of(kDrive);
  for (const auto& c : cases) {
    for (const bool install : {false, true}) {
      ActivationPlan plan = plan_of_run(kFirstRun);
      c.change(plan);
      InstallContext context = test_tree::context_of(plan);
      faults::reset();
      EXPECT_EQ(outcome_of(activate_or_verify(context, plan, install)), codes::ACTIVATION_TYPED_INPUT) << c.what;
      for (const platform::FaultKind kind : platform::all_fault_kinds) {
        EXPECT_EQ(faults::calls(kind), 0u) << c.what << ": " << platform::fault_kind_name(kind);
      }
    }
  }
  EXPECT_EQ(tree_of(kDrive), before);
}

TEST_F(ActivationFlow, AnInstallRecordsEveryStepAndALaterRunChangesNothing) {
  const ActivationPlan plan = plan_of_run(kFirstRun);
  InstallContext context = test_tree::context_of(plan);
  const auto result = activate_or_verify(context, plan, true);
  ASSERT_EQ(outcome_of(result), kInstalled);
  EXPECT_EQ(std::get<ReadonlyPrerequisitesInstalled>(*result).execution_id, kFirstRun);
  // The machine root, the receipts folder, six read-only folders and the native folder stay held.
  EXPECT_EQ(context.held_directories.size(), 9u);
  context.held_directories.clear();

  EXPECT_EQ(log_text(), joined(expected_lines(), 12));
  EXPECT_EQ(test_support::read_text(Target(Kind::Marker).path()),
            R"({"operator_sid":"S-1-5-21-1-2-3-1000","product_sha256":")" + plan.release.product_sha256 +
                R"(","project":"mirrowen","public_root_sha256":")" + std::string(64, 'd') + R"(","release_sha256":")" +
                std::string(64, 'a') + R"(","schema":"native-build08-install-marker/1","site_sha256":")" +
                std::string(64, 'b') + R"(","trust_sha256":")" + std::string(64, 'c') + R"("})");
  EXPECT_EQ(test_support::read_file(Target::binary(plan.release.product_sha256).path()), plan.product_bytes);
  const std::string native = Target(Kind::NativeDir).path();
  EXPECT_TRUE(platform::list_directory(native).value().empty());
  EXPECT_EQ(test_support::code_of(verify_protected_acl(context, native, true)), "OK");
  const auto security = guards::read_object_security(native).value();
  ASSERT_TRUE(security.dacl);
  const auto operator_entry = std::find_if(security.dacl->begin(), security.dacl->end(),
                                           [](const auto& entry) { return entry.sid == test_tree::kOperator; });
  ASSERT_NE(operator_entry, security.dacl->end());
  EXPECT_EQ(operator_entry->mask, kModify);
  EXPECT_EQ(operator_entry->type, util::kAceAccessAllowed);

  // Neither mode writes anything, not even a receipts log of its own.
  const Tree installed = tree_of(kDrive);
  EXPECT_EQ(run_flow(kLaterRun, false), kVerified);
  EXPECT_EQ(run_flow(kThirdRun, true), kVerified);
  EXPECT_EQ(tree_of(kDrive), installed);
}

// Places a staging file at the trust chain's name just before the install
// creates it: the leftover of an earlier run that nobody removed.
void obstruct_the_trust_chain() {
  const std::string audit = *hooks::host_path_of(Target(Kind::Audit).path());
  const std::string staging = *hooks::host_path_of(Target(Kind::Trust).path() + ".activation-new");
  for (std::uint64_t nth = 1; nth <= 16; ++nth) {
    faults::before_call(platform::FaultKind::create, nth, [audit, staging] {
      if (std::filesystem::exists(audit) && !std::filesystem::exists(staging)) std::ofstream(staging) << "leftover";
    });
  }
}

TEST_F(ActivationFlow, AFailedStepIsRecordedAndWhatWasMadeStays) {
  faults::reset();
  obstruct_the_trust_chain();
  EXPECT_EQ(run_flow(kFirstRun, true), codes::CREATE_NEW_PROTECTED_STAGING);
  faults::reset();
  EXPECT_EQ(log_text(), joined(expected_lines(), 9) + interruption_line(codes::CREATE_NEW_PROTECTED_STAGING.text()));
  const ActivationPlan plan = plan_of_run(kFirstRun);
  EXPECT_EQ(test_support::read_file(Target(Kind::Site).path()), plan.site_policy_bytes);
  EXPECT_EQ(test_support::read_file(Target(Kind::Audit).path()), plan.site_audit_bytes);
  EXPECT_TRUE(test_support::path_exists(Target(Kind::Marker).path()));
  for (const auto& object : recorded_objects()) {
    if (object.kind() == Kind::Trust) break;
    EXPECT_TRUE(test_support::path_exists(object.path())) << object.path();
  }
  EXPECT_FALSE(test_support::path_exists(Target(Kind::Trust).path()));
  EXPECT_EQ(test_support::read_text(Target(Kind::Trust).path() + ".activation-new"), "leftover");
}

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
  while (shape.complete < lines.size() &&
         log.compare(joined(lines, shape.complete).size(), lines[shape.complete].size(), lines[shape.complete]) == 0) {
    ++shape.complete;
  }
  const std::string after = log.substr(joined(lines, shape.complete).size());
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

// What the sweeps hold after every run: a run reports success only for a
// complete install; the log is the install order up to where it stopped, then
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
    if (clean) {
      EXPECT_EQ(outcome_, kInstalled);
      installed_ = tree_of(kDrive);
    }
    EXPECT_EQ(test_support::read_text(kForeignFile), "not ours");
    expect_log_of_the_steps(stopped);
    expect_later_runs_change_nothing();
  }

 private:
  void expect_log_of_the_steps(bool stopped) {
    const auto lines = expected_lines();
    const bool succeeded = outcome_ == kInstalled;
    const std::string interruption = succeeded ? "" : interruption_line(outcome_);
    const LogShape shape = shape_of(log_text(), lines, interruption);
    ASSERT_NE(shape.partial, std::string::npos) << "a log that is no start of the install order: " << log_text();
    if (succeeded) {
      EXPECT_EQ(shape.complete, lines.size()) << log_text();
      EXPECT_TRUE(shape.rest.empty());
    }
    if (!shape.rest.empty()) {
      EXPECT_GE(shape.complete, 1u) << "an interruption without a begin line";
    }
    // Unless the machine stopped, or the begin line's own append failed, a
    // failure after the begin line is recorded whole.
    if (!succeeded && !stopped && shape.complete >= 1 && shape.rest != interruption) {
      EXPECT_TRUE(shape.complete == 1 && shape.partial == 0 && is_begin_durability_failure(outcome_))
          << outcome_ << " left no interruption line: " << log_text();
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
// access checks, each failing its step as its neighbours do: those are failed
// by samples, every other call in turn.
TEST(ActivationFlowSweep, EveryFailedCallIsReportedAndLeavesWhatTheNextRunExpects) {
  InterruptedInstall install;
  const test_support::FaultScenario scenario{
      lay_out_machine, [&] { install.act(); },
      [&](const test_support::FaultPoint* point) { install.check(point == nullptr, false); }};
  const std::array<platform::FaultKind, 3> sampled = {platform::FaultKind::open, platform::FaultKind::file_info,
                                                      platform::FaultKind::security};
  std::vector<platform::FaultKind> every;
  std::copy_if(platform::all_fault_kinds.begin(), platform::all_fault_kinds.end(), std::back_inserter(every),
               [&](auto kind) { return std::find(sampled.begin(), sampled.end(), kind) == sampled.end(); });
  EXPECT_GT(test_support::sweep_failing_calls(scenario, every, platform::win_error::io_device), 150u);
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
}  // namespace kestrane::activation
