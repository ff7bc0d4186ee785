/*
 * Runs the package verifier as a separate program against release packages written to a private
 * drive, and checks what it prints: "OK" followed by a plan summary, or the code of the first
 * refusal. SetUp places two copies of the stripped verifier as helpers, one whose digest a package
 * pins and one a byte longer, and records the stub owner program and that digest for building
 * packages. Each case writes a package under kPackage, starts a helper with a condition, the
 * package folder, the release digest and an operator SID, and compares the output. Cases that need
 * the helper to read its own file are skipped when a sanitizer build makes it too large.
 */
#include "activation/package_verification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "activation/codes.h"
#include "activation_test_names.h"
#include "host_programs.h"
#include "platform/test_hooks.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/signers/release_package.h"
#include "support/signers/trust_signer.h"
#include "support/tools/plan_summary.h"
#include "support/tools/spawned_program.h"
#include "trust/compiled_root.h"
#include "util/hex.h"

namespace kestrane::activation {
namespace {

namespace hooks = platform::test_hooks;
using host_programs::host_file_text;
using host_programs::stripped;
using host_programs::write_host_program;

using test_names::kPackage;
// The package pins this copy's digest, so it passes the helper pin.
constexpr std::string_view kHelper = "C:\\helper\\kestrane-activate.exe";
// The helper with one byte more: it runs the same, its digest differs.
constexpr std::string_view kOtherHelper = "C:\\other\\kestrane-activate.exe";
// The operator SID every run passes unless a row changes it.
constexpr std::string_view kPackageOperator = "S-1-5-21-1-2-3-1001";

// What a run must be like besides the package's contents.
constexpr std::string_view kPlainRun = "plain";
// Passed as the helper's first argument, these make that run's clock read before the epoch, or its
// random source fail.
constexpr std::string_view kClockBeforeEpoch = "clock-before-epoch";
constexpr std::string_view kRandomSourceFails = "random-source-fails";

using test_names::host;

// The verifier stripped, made once: the helper that verifies is a copy of it.
const std::string& stripped_verifier() {
  // Stripped once and kept for the whole test program, since every test writes it twice and
  // digests it.
  static const std::string bytes = stripped(KESTRANE_PACKAGE_VERIFIER_PROGRAM);
  return bytes;
}

// A package on the private drive, and the helper copies that verify it.
class PackageVerificationTest : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    for (const std::string_view folder : {kPackage, std::string_view("C:\\helper"), std::string_view("C:\\other")}) {
      test_support::make_folder(folder);
    }
    write_host_program(host(kHelper), stripped_verifier());
    // The appended newline leaves the program runnable but changes its digest, so the package's
    // helper pin refuses this copy.
    write_host_program(host(kOtherHelper), stripped_verifier() + "\n");
    // Packages are built to pin exactly this digest, which is why only kHelper passes the helper
    // pin.
    programs_ = {host_file_text(KESTRANE_STUB_OWNER_PROGRAM), util::sha256_hex(util::as_bytes(stripped_verifier()))};
  }

  void write_package(const test_support::ReleasePackage& package) {
    host_programs::write_package(host(kPackage), package);
  }

  struct Run {
    std::string program;  // a host path
    std::string_view condition = kPlainRun;
    std::string package_dir = std::string(kPackage);
    std::string release_sha256;
    std::string operator_sid = std::string(kPackageOperator);
  };

  // What the verifier printed: the code, and a plan's summary.
  static std::string verify(const Run& run) {
    // The helper's arguments, in order: condition, package folder, release digest, operator SID.
    const auto done = test_support::run_program(
        {run.program, std::string(run.condition), run.package_dir, run.release_sha256, run.operator_sid},
        host_programs::report_runner_environment({}));
    // The helper exits with 0 on a refusal too. The outcome is in its output, whose first line is
    // "OK" or a code.
    EXPECT_EQ(done.exit_code, 0) << done.output;
    return done.output;
  }

  // With no newline, find returns npos and the whole text comes back.
  std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

  // What the plan of `package` must hold, before its execution id.
  std::string expected_summary(const test_support::ReleasePackage& package) {
    // Builds the plan a verified package must yield from the package's member bytes and the
    // compiled trust root, then prints it the same way, so any wrong field changes the text.
    ActivationPlan plan;
    const auto bytes = [&](const PackageMember& member) {
      return test_support::bytes_of(package.files.at(std::string(member.name)));
    };
    plan.release_sha256 = package.release_sha256;
    plan.product_bytes = bytes(kOwnerMember);
    plan.site_policy_bytes = bytes(kSitePolicyMember);
    plan.site_sha256 = util::sha256_hex(plan.site_policy_bytes);
    plan.site_audit_bytes = bytes(kSiteAuditMember);
    plan.trust_chain_bytes = bytes(kTrustChainMember);
    // The trust digest is taken over the payload of the last policy in a chain of one.
    plan.trust_sha256 =
        test_support::payload_digest(test_support::policy_payload_text(test_support::chain_policies(1).back()));
    plan.root_sha256 = util::sha256_hex(trust::compiled_trust_root().value());
    plan.operator_sid = std::string(kPackageOperator);
    // Every member in kPackageMembers order, then the helper's own stripped bytes as the last
    // file.
    for (const PackageMember& member : kPackageMembers) plan.files.emplace_back().bytes = bytes(member);
    plan.files.emplace_back().bytes = test_support::bytes_of(stripped_verifier());
    return test_support::plan_summary(plan);
  }

  // A sanitizer build of the verifier exceeds the helper's bound even
  // stripped: reading its own file then refuses, so only the steps before
  // that one can be seen.
  static bool helper_fits() { return stripped_verifier().size() <= kHelperProgramBound; }
  static constexpr std::string_view kHelperTooLarge = "the verifier exceeds the helper's bound (a sanitizer build)";

  test_support::PackagePrograms programs_;
};

TEST_F(PackageVerificationTest, AVerifiedPackageGivesItsPlanWithAFreshExecutionId) {
  // A plan needs every step, including the helper reading its own file, so the test cannot run
  // when that read is refused.
  if (!helper_fits()) GTEST_SKIP() << kHelperTooLarge;
  const auto package = test_support::release_package(programs_);
  write_package(package);
  std::vector<std::string> execution_ids;
  // Two runs of one package must give the same summary but different execution ids.
  for (int run = 0; run < 2; ++run) {
    const std::string outcome = verify({host(kHelper), kPlainRun, std::string(kPackage), package.release_sha256});
    ASSERT_EQ(first_line(outcome), "OK") << outcome;
    const std::string summary = outcome.substr(outcome.find('\n') + 1);
    // The summary ends in a newline, so searching back from size - 2 finds the newline before the
    // last line, which is the execution id. Example: for "p\nq\nab\n" (size 7), rfind from 5 finds
    // 3, so id_at is 4, the plan part is "p\nq\n" and the id is "ab", of length 7 - 4 - 1 = 2.
    const auto id_at = summary.rfind('\n', summary.size() - 2) + 1;
    EXPECT_EQ(summary.substr(0, id_at), expected_summary(package));
    execution_ids.push_back(summary.substr(id_at, summary.size() - id_at - 1));
    EXPECT_TRUE(util::is_lower_hex_id(execution_ids.back())) << execution_ids.back();
  }
  EXPECT_NE(execution_ids[0], execution_ids[1]);
}

TEST_F(PackageVerificationTest, ThisBuildsOwnerProgramStrippedReportsWhatThePackageNeeds) {
  if (!helper_fits()) GTEST_SKIP() << kHelperTooLarge;
  // The real owner program replaces the stub in this package only.
  programs_.owner = stripped(KESTRANE_OWNER_PROGRAM);
  if (programs_.owner.size() > kOwnerMember.bound) {
    GTEST_SKIP() << "this build's owner program exceeds what a package may carry, even stripped (a sanitizer build)";
  }
  const auto package = test_support::release_package(programs_);
  write_package(package);
  const std::string outcome = verify({host(kHelper), kPlainRun, std::string(kPackage), package.release_sha256});
  EXPECT_EQ(first_line(outcome), "OK") << outcome;
}

// Every refusal, in the order the steps meet them.
TEST_F(PackageVerificationTest, EachRefusalInStepOrder) {
  struct Row {
    std::string_view code;
    // The package's own knob for `code`, or a valid package run otherwise.
    bool package_knob = true;
    std::string_view condition = kPlainRun;
    std::string_view helper = kHelper;  // empty: the verifier as built, off the drives
    std::function<void(Run&)> arguments = [](Run&) {};
  };
  // All six argument refusals below share this one code.
  const std::string_view fixed = codes::FIXED_PACKAGE_AND_SID_REQUIRED.text();
  // The first six rows spoil one argument of a valid package: a relative folder, a drive-relative
  // folder, a digest in upper case, a digest one digit short, and two other operator SIDs. The
  // rows after them use each code's own package knob.
  const std::vector<Row> rows = {
      {fixed, false, kPlainRun, kHelper, [](Run& r) { r.package_dir = "package"; }},
      {fixed, false, kPlainRun, kHelper, [](Run& r) { r.package_dir = "C:package"; }},
      {fixed, false, kPlainRun, kHelper,
       [](Run& r) {
         // Upper-cases the letters a to f and leaves the digits, so only the digest's case
         // differs.
         for (char& c : r.release_sha256) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
       }},
      {fixed, false, kPlainRun, kHelper, [](Run& r) { r.release_sha256.pop_back(); }},
      {fixed, false, kPlainRun, kHelper, [](Run& r) { r.operator_sid = "S-1-5-32-544"; }},
      {fixed, false, kPlainRun, kHelper, [](Run& r) { r.operator_sid = "S-1-5-21-1-2-3-500"; }},
      {codes::PACKAGE_FILE_HOLD.text()},
      {codes::PACKAGE_TYPE_LINK_OR_BOUND.text()},
      {codes::ROOT_APPROVED_RELEASE_PIN.text()},
      {codes::ROOT_RELEASE_SCHEMA.text()},
      {codes::ROOT_RELEASE_ARTIFACT_PIN.text()},
      {codes::PUBLIC_ROOT_FILE.text()},
      {codes::COMPILED_ROOT_PUBLIC_FILE_MISMATCH.text()},
      {codes::CUSTODY_PUBLIC_SCHEMA.text()},
      {codes::NONPUBLIC_CUSTODY_RECEIPT.text()},
      {codes::CUSTODY_ROOT_MISMATCH.text()},
      {codes::HELPER_SELF_PATH.text(), false, kPlainRun, ""},
  };
  // From here on the helper's own file is read.
  const std::vector<Row> rows_after_own_file = {
      {codes::ROOT_RELEASE_HELPER_PIN.text(), false, kPlainRun, kOtherHelper},
      {codes::SYSTEM_TIME.text(), false, kClockBeforeEpoch},
      {codes::ROOT_RELEASE_BINDING.text()},
      {codes::INITIAL_INSTALL_WRITE_ALLOWLIST_MUST_BE_EMPTY.text()},
      {codes::ROOT_RELEASE_AUTHORITY_SCOPE.text()},
      {codes::PRODUCT_BUILD_REPORT_REFUSED.text()},
      {codes::TRUE_PRODUCT_COMPILED_ROOT_MISMATCH.text()},
      {codes::EXECUTION_ID_RANDOM.text(), false, kRandomSourceFails},
      // The stub owner touches the site policy while its report is asked for.
      {codes::PACKAGE_CHANGED.text()},
  };
  // Later rows run only when the stripped verifier fits its bound. Otherwise the helper refuses at
  // reading its own file, and the later codes are never reached.
  std::vector<Row> all_rows = rows;
  if (helper_fits()) all_rows.insert(all_rows.end(), rows_after_own_file.begin(), rows_after_own_file.end());
  for (const Row& row : all_rows) {
    // Each row starts from an empty package folder, so no member left by the previous row can
    // change its outcome.
    std::filesystem::remove_all(host(kPackage));
    test_support::make_folder(kPackage);
    // A knob row gets a package made to fail at exactly that code. The other rows get a valid
    // package and fail through their condition, helper or arguments.
    const auto package = row.package_knob ? test_support::release_package_refused_with(row.code, programs_)
                                          : test_support::release_package(programs_);
    ASSERT_TRUE(package) << row.code;
    write_package(*package);
    // An empty helper runs the verifier where the build left it, off the private drives. That run
    // is refused at HELPER_SELF_PATH.
    Run run{row.helper.empty() ? std::string(KESTRANE_PACKAGE_VERIFIER_PROGRAM) : host(row.helper), row.condition,
            std::string(kPackage), package->release_sha256};
    // Applied after the defaults, so each row changes only the argument it tests.
    row.arguments(run);
    EXPECT_EQ(first_line(verify(run)), row.code);
  }
}

// The root digest is taken from the receipt's last member of that name; the
// scan has looked at each.
TEST_F(PackageVerificationTest, TheCustodyReceiptsLastRootDigestDecides) {
  if (!helper_fits()) GTEST_SKIP() << kHelperTooLarge;
  // The digest a receipt must name: that of the compiled trust root.
  const std::string root = util::sha256_hex(trust::compiled_trust_root().value());
  const std::string other(64, '0');
  struct Row {
    std::string custody;
    std::string_view code;
  };
  // With the key repeated, the receipt is accepted when the root's digest comes last and refused
  // when it comes first. An unrelated member is allowed, and an array in place of an object is a
  // mismatch. A repeated holder whose first value holds a Token is refused as nonpublic, even
  // though its last value is empty.
  const std::vector<Row> rows = {
      {R"({"public_root_sha256":")" + other + R"(","public_root_sha256":")" + root + "\"}", "OK"},
      {R"({"public_root_sha256":")" + root + R"(","public_root_sha256":")" + other + "\"}",
       codes::CUSTODY_ROOT_MISMATCH.text()},
      {R"({"public_root_sha256":")" + root + R"(","note":"the private key never left the ceremony"})", "OK"},
      {"[\"" + root + "\"]", codes::CUSTODY_ROOT_MISMATCH.text()},
      {R"({"public_root_sha256":")" + root + R"(","holder":{"Token":1},"holder":{}})",
       codes::NONPUBLIC_CUSTODY_RECEIPT.text()},
  };
  for (const Row& row : rows) {
    // Each receipt is put into an otherwise valid package.
    const auto package = test_support::release_package_with_custody(row.custody, programs_);
    write_package(package);
    EXPECT_EQ(first_line(verify({host(kHelper), kPlainRun, std::string(kPackage), package.release_sha256})), row.code)
        << row.custody;
  }
}

}  // namespace
}  // namespace kestrane::activation
