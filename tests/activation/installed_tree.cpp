/*
 * Builds a fixed sample plan and installs it directly through the protected-object and
 * receipts-log calls, without the activation flow, so tests can start from a finished
 * installation. install follows the order that expected_lines spells out. The receipts log comes
 * first with its begin event, then each directory and file followed at once by its own event, then
 * the native folder, the marker and the closing event. context_of gives every step the plan's
 * operator and the fixed volume.
 */
#include "installed_tree.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "activation/installation_event.h"
#include "activation/protected_objects.h"
#include "activation/receipts_log.h"
#include "support/machines/drive_files.h"
#include "support/result_code.h"
#include "util/canonical_json.h"
#include "util/hex.h"

namespace kestrane::activation::test_tree {
namespace {

using test_support::code_of;

// ASSERT_EQ here returns only from this helper, so install records the fatal failure and goes on
// to its next step.
void expect_done(const util::Result<void>& step, std::string_view what) { ASSERT_EQ(code_of(step), "OK") << what; }

}  // namespace

ActivationPlan sample_plan(util::Bytes product_bytes) {
  ActivationPlan plan;
  // Hashed before product_bytes is moved from on the next lines.
  plan.release.product_sha256 = util::sha256_hex(product_bytes);
  // The release, site, trust and root digests are fixed 64-character fills, not digests of any
  // content here.
  plan.release_sha256 = std::string(64, 'a');
  plan.product_bytes = std::move(product_bytes);
  plan.site_policy_bytes = test_support::bytes_of("{\"site\":1}");
  plan.site_audit_bytes = test_support::bytes_of("{\"audit\":1}\n");
  plan.trust_chain_bytes = test_support::bytes_of("{\"trust\":1}\n");
  plan.site_sha256 = std::string(64, 'b');
  plan.trust_sha256 = std::string(64, 'c');
  plan.root_sha256 = std::string(64, 'd');
  plan.operator_sid = std::string(kOperator);
  plan.execution_id = "0123456789abcdef0123456789abcdef";
  return plan;
}

InstallContext context_of(const ActivationPlan& plan) { return {plan.operator_sid, std::string(kFixedVolume), {}}; }

util::Bytes marker_bytes(const ActivationPlan& plan, std::string_view release_sha256) {
  std::vector<util::JsonObject::Member> members = {{"operator_sid", plan.operator_sid},
                                                   {"product_sha256", plan.release.product_sha256},
                                                   {"project", "mirrowen"},
                                                   {"public_root_sha256", plan.root_sha256},
                                                   {"release_sha256", release_sha256},
                                                   {"schema", "native-build08-install-marker/1"},
                                                   {"site_sha256", plan.site_sha256},
                                                   {"trust_sha256", plan.trust_sha256}};
  // Repeated keys are refused, and value() expects the serialization to succeed; release_sha256
  // comes from the caller, so a marker can name a release other than the plan's.
  return util::serialize_canonical_json(*util::JsonObject::from_members(std::move(members), util::RepeatedKeys::refuse))
      .value();
}

void install(const ActivationPlan& plan) {
  // The parents of the two roots, which the protected calls then build under.
  test_support::make_folder("C:\\ProgramData");
  test_support::make_folder("C:\\Program Files");
  InstallContext context = context_of(plan);
  const Target receipt = Target::receipt(plan.execution_id);
  expect_done(create_protected_directory_at(context, Target(Target::Kind::Machine), false), "machine root");
  expect_done(create_protected_directory_at(context, Target(Target::Kind::Receipts), false), "receipts");
  // The receipt starts empty and exists before the begin event, so every later step has a log to
  // append to.
  expect_done(create_protected_file_at(context, receipt, {}, false), "receipts log");
  expect_done(append_receipt_event(context, receipt, activation_begin_event(plan)), "begin");
  const std::string& product = plan.release.product_sha256;
  for (const Target& folder :
       {Target(Target::Kind::SiteDir), Target(Target::Kind::TrustDir), Target(Target::Kind::Program),
        Target(Target::Kind::ProgramNative), Target(Target::Kind::ProgramBuild), Target::version(product)}) {
    expect_done(create_protected_directory_at(context, folder, false), folder.path());
    expect_done(append_receipt_event(context, receipt, directory_created_event(folder)), folder.path());
  }
  const std::vector<std::pair<Target, const util::Bytes*>> files = {
      {Target(Target::Kind::Site), &plan.site_policy_bytes},
      {Target(Target::Kind::Audit), &plan.site_audit_bytes},
      {Target(Target::Kind::Trust), &plan.trust_chain_bytes},
      {Target::binary(product), &plan.product_bytes}};
  for (const auto& [file, bytes] : files) {
    expect_done(create_protected_file_at(context, file, *bytes, false), file.path());
    expect_done(append_receipt_event(context, receipt, file_committed_event(file, util::sha256_hex(*bytes))),
                file.path());
  }
  // The native folder is made after all the files, with true where every other call passes false,
  // and gets no receipt event.
  expect_done(create_protected_directory_at(context, Target(Target::Kind::NativeDir), true), "native");
  expect_done(
      create_protected_file_at(context, Target(Target::Kind::Marker), marker_bytes(plan, plan.release_sha256), false),
      "marker");
  // The closing event is appended only after the marker exists.
  expect_done(append_receipt_event(context, receipt, prerequisites_installed_event()), "installed");
}

}  // namespace kestrane::activation::test_tree
