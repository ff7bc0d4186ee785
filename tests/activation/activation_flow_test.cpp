/*
 * Exercises activate_or_verify, directly and through run_flow, on a private drive laid out afresh
 * for each test, in review mode (install false) and install mode (install true). Most tests
 * snapshot the drive with tree_of before a run and compare it afterwards, showing that a mode
 * changed nothing. Fault hooks serve twice: their call counters show that a malformed plan is
 * refused before any platform call, and a before-call hook plants a leftover file that interrupts
 * an install partway. Completed and interrupted installs are then run again in both modes to check
 * that later runs leave the drive as it was.
 */
#include "activation/activation_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "activation/codes.h"
#include "activation/protected_objects.h"
#include "activation_test_names.h"
#include "flow_runs.h"
#include "guards/object_security.h"
#include "installed_tree.h"
#include "platform/directory.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "support/machines/drive_files.h"
#include "support/machines/drive_tree.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"

namespace kestrane::activation::flow_runs {
namespace {

using Kind = Target::Kind;
using test_support::Tree;
using test_support::tree_of;
namespace faults = platform::faults;
namespace hooks = platform::test_hooks;

using test_names::kModify;

class ActivationFlow : public test_support::PrivateDrivesTest {
 protected:
  // The base SetUp runs first so that lay_out_machine writes onto the private drive it prepares,
  // giving every test the same starting machine.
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
  // The tree is compared after each mode, so a write made by review would already fail before
  // install runs.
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
      // Cleared for each case so that calls from an earlier case are never counted against this
      // one.
      faults::reset();
      EXPECT_EQ(outcome_of(activate_or_verify(context, plan, install)), codes::ACTIVATION_TYPED_INPUT) << c.what;
      // Every fault kind must show zero calls: the typed-input refusal has to come before any
      // platform call is made.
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
  // Cleared once counted, so the later runs below do not start while this context still holds
  // those folders.
  context.held_directories.clear();

  // A completed install logs 12 lines; the interrupted install below keeps only the first 9 before
  // its interruption line.
  EXPECT_EQ(first_run_log(), expected_log(12));
  // The marker is compact JSON with its keys in alphabetical order, and the 'a' to 'd' digests
  // stand for release, site, trust and public root, as the plan gives them.
  EXPECT_EQ(test_support::read_text(Target(Kind::Marker).path()),
            R"({"operator_sid":"S-1-5-21-1-2-3-1000","product_sha256":")" + plan.release.product_sha256 +
                R"(","project":"mirrowen","public_root_sha256":")" + std::string(64, 'd') + R"(","release_sha256":")" +
                std::string(64, 'a') + R"(","schema":"native-build08-install-marker/1","site_sha256":")" +
                std::string(64, 'b') + R"(","trust_sha256":")" + std::string(64, 'c') + R"("})");
  EXPECT_EQ(test_support::read_file(Target::binary(plan.release.product_sha256).path()), plan.product_bytes);
  const std::string native = Target(Kind::NativeDir).path();
  // The native folder is created empty, and its own DACL must grant the operator exactly kModify
  // as an allow entry.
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
  // Later runs use other execution ids, so any receipts log they wrote would show up as a new file
  // in the tree.
  EXPECT_EQ(run_flow(kLaterRun, false), kVerified);
  EXPECT_EQ(run_flow(kThirdRun, true), kVerified);
  EXPECT_EQ(tree_of(kDrive), installed);
}

// Places a staging file at the trust chain's name just before the install
// creates it: the leftover of an earlier run that nobody removed.
void obstruct_the_trust_chain() {
  const std::string audit = *hooks::host_path_of(Target(Kind::Audit).path());
  const std::string staging = *hooks::host_path_of(Target(Kind::Trust).path() + ".activation-new");
  // Hooks cover the first 16 create calls, and each one plants the leftover only after the audit
  // file exists and only if none is there yet, so the file appears just before the trust chain's
  // staging create.
  for (std::uint64_t nth = 1; nth <= 16; ++nth) {
    faults::before_call(platform::FaultKind::create, nth, [audit, staging] {
      if (std::filesystem::exists(audit) && !std::filesystem::exists(staging)) std::ofstream(staging) << "leftover";
    });
  }
}

TEST_F(ActivationFlow, AFailedStepIsRecordedAndWhatWasMadeStays) {
  // Reset before hooking, so that counts left over from setup do not shift which create calls the
  // hooks fire on.
  faults::reset();
  obstruct_the_trust_chain();
  EXPECT_EQ(run_flow(kFirstRun, true), codes::CREATE_NEW_PROTECTED_STAGING);
  faults::reset();
  // The log keeps the nine step lines written before the failure, followed by one interruption
  // line naming the refusal.
  EXPECT_EQ(first_run_log(), expected_log(9) + interruption_line(codes::CREATE_NEW_PROTECTED_STAGING.text()));
  const ActivationPlan plan = plan_of_run(kFirstRun);
  EXPECT_EQ(test_support::read_file(Target(Kind::Site).path()), plan.site_policy_bytes);
  EXPECT_EQ(test_support::read_file(Target(Kind::Audit).path()), plan.site_audit_bytes);
  EXPECT_TRUE(test_support::path_exists(Target(Kind::Marker).path()));
  // Every object recorded before the trust chain must still exist; the loop stops at the trust
  // chain, which was never created.
  for (const auto& object : recorded_objects()) {
    if (object.kind() == Kind::Trust) break;
    EXPECT_TRUE(test_support::path_exists(object.path())) << object.path();
  }
  EXPECT_FALSE(test_support::path_exists(Target(Kind::Trust).path()));
  // The failed run leaves the planted staging file in place with its content.
  EXPECT_EQ(test_support::read_text(Target(Kind::Trust).path() + ".activation-new"), "leftover");

  // No later run completes it: both modes refuse alike and change nothing.
  const Tree interrupted = tree_of(kDrive);
  // The exact refusal from review is not pinned; install only has to return the same one.
  const std::string review = run_flow(kLaterRun, false);
  EXPECT_NE(review, kVerified);
  EXPECT_EQ(run_flow(kThirdRun, true), review);
  EXPECT_EQ(tree_of(kDrive), interrupted);
}

}  // namespace
}  // namespace kestrane::activation::flow_runs
