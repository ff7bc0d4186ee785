#include "activation/existing_installation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "activation/codes.h"
#include "activation/installation_event.h"
#include "activation/installed_owner_report.h"
#include "activation/protected_objects.h"
#include "activation_test_names.h"
#include "installed_tree.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "support/sweeps/sweep_parts.h"
#include "support/test_text.h"
#include "util/acl_codec.h"
#include "util/canonical_json.h"

namespace kestrane::activation {
namespace {

using platform::FaultKind;
using test_support::code_of;
namespace faults = platform::faults;
namespace hooks = platform::test_hooks;
namespace fs = std::filesystem;

using test_names::kNative;
constexpr std::string_view kRoot = "C:\\ProgramData\\Quastrel";
constexpr std::string_view kStagingHex = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kGoodReport =
    "report {\"result\":{\"ledger_head\":{},\"native_recovery\":{},\"site_policy\":{},\"trust_policy\":{}}}";

using test_names::host;

util::Bytes stub_owner_bytes() {
  std::ifstream file(KESTRANE_STUB_OWNER_PROGRAM, std::ios::binary);
  return util::Bytes(std::istreambuf_iterator<char>(file), {});
}

// Writes over a file in place, as another program running as an administrator
// could: same object, same security, other bytes.
void overwrite(std::string_view path, std::string_view content) {
  std::ofstream(host(path), std::ios::binary | std::ios::trunc) << content;
}

// Every name under the drives root with its kind, size and content.
std::map<std::string, std::string> tree_of(const std::string& host_root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(host_root)) {
    std::string content = entry.is_directory() ? "folder" : "";
    if (entry.is_regular_file()) {
      std::ifstream file(entry.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(file), {});
    }
    tree[entry.path().string()] = content;
  }
  return tree;
}

// A complete installation of a plan whose owner program is the stub, told by
// the plan file beside it what report to print.
class ExistingInstallation : public ::testing::Test {
 protected:
  void SetUp() override { start_over(); }
  void TearDown() override {
    faults::reset();
    hooks::clear_object_security();
  }

  void start_over() {
    drives.reset();
    drives = std::make_unique<test_support::ScopedDrivesRoot>();
    faults::reset();
    hooks::clear_object_security();
    test_tree::install(plan);
    stub_plan({std::string(kGoodReport)});
    faults::reset();
  }

  void stub_plan(const std::vector<std::string>& steps) const {
    const std::string folder = host(Target::version(plan.release.product_sha256).path());
    std::ofstream file(folder + "/stub-owner-plan.txt");
    for (const auto& step : steps) file << step << "\n";
  }

  std::string inspect() const { return code_of(inspect_existing_installation(context, plan)); }

  // A further receipts log of the run `id`, written as an install writes one.
  void add_receipt_log(const std::string& id, std::string_view content) {
    ASSERT_EQ(code_of(create_protected_file_at(context, Target::receipt(id), util::as_bytes(content), false)), "OK");
  }

  std::string begin_line(const std::string& id) const {
    ActivationPlan other = test_tree::sample_plan();
    other.execution_id = id;
    const auto bytes = util::serialize_canonical_json(activation_begin_event(other)).value();
    return std::string(bytes.begin(), bytes.end()) + "\n";
  }

  const ActivationPlan plan = test_tree::sample_plan(stub_owner_bytes());
  InstallContext context = test_tree::context_of(plan);
  std::unique_ptr<test_support::ScopedDrivesRoot> drives;
  std::string log_path = Target::receipt(plan.execution_id).path();
};

TEST_F(ExistingInstallation, AFreshInstallationPassesWithoutRunningTheOwnerAndChangesNothing) {
  const auto before = tree_of(drives->host_root());
  EXPECT_EQ(inspect(), "OK");
  EXPECT_EQ(faults::calls(FaultKind::child_start), 0u);
  EXPECT_EQ(tree_of(drives->host_root()), before);
}

std::string hex_id(std::size_t n) {
  std::string id(32, '0');
  for (std::size_t i = 31; n != 0; --i, n /= 16) id[i] = "0123456789abcdef"[n % 16];
  return id;
}

// Each row installs anew: the table runs in parts, side by side.
class AlteredInstallation : public test_support::SweepPartTest<ExistingInstallation> {};

TEST_P(AlteredInstallation, IsRefusedAndLeftAsItIs) {
  const std::string site = Target(Target::Kind::Site).path();
  const std::string binary = Target::binary(plan.release.product_sha256).path();
  struct Case {
    const char* what;
    std::function<void()> alter;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"an extra file in the machine root", [&] { test_support::make_file(std::string(kRoot) + "\\notes.txt", ""); },
       "EXISTING_UNKNOWN_ROOT_ENTRY_PRESERVE"},
      {"the site folder named in upper case", [&] { test_support::make_folder(std::string(kRoot) + "\\SITE"); },
       "EXISTING_UNKNOWN_ROOT_ENTRY_PRESERVE"},
      {"a marker of another release",
       [&] {
         const auto marker = test_tree::marker_bytes(plan, std::string(64, 'f'));
         overwrite(Target(Target::Kind::Marker).path(), std::string(marker.begin(), marker.end()));
       },
       "EXISTING_INSTALL_IDENTITY_MISMATCH"},
      {"a marker that is not JSON", [&] { overwrite(Target(Target::Kind::Marker).path(), "{\"schema\":"); },
       "EXISTING_INSTALL_MARKER_UNKNOWN"},
      {"a marker of the release naming another product",
       [&] {
         ActivationPlan other = test_tree::sample_plan();
         other.operator_sid = plan.operator_sid;
         const auto marker = test_tree::marker_bytes(other, plan.release_sha256);
         overwrite(Target(Target::Kind::Marker).path(), std::string(marker.begin(), marker.end()));
       },
       "OK"},
      {"one installed byte changed", [&] { overwrite(site, "{\"site\":2}"); }, "EXISTING_BYTES_DIFFER_NO_REPAIR"},
      {"a site policy one byte shorter", [&] { overwrite(site, "{\"site\":1"); }, "EXISTING_BYTES_DIFFER_NO_REPAIR"},
      {"a site policy one byte longer", [&] { overwrite(site, "{\"site\":1}\n"); }, "GUARDED_FILE_TYPE_LINK_OR_BOUND"},
      {"an owner program one byte shorter",
       [&] {
         auto bytes = plan.product_bytes;
         bytes.pop_back();
         overwrite(binary, std::string(bytes.begin(), bytes.end()));
       },
       "EXISTING_BYTES_DIFFER_NO_REPAIR"},
      {"an installed folder the operator may write",
       [&] {
         const std::vector<util::AclEntry> dacl = {{util::kAceAccessAllowed, 0, 0x1f01ff, "S-1-5-18"},
                                                   {util::kAceAccessAllowed, 0, 0x1301bf, plan.operator_sid}};
         hooks::set_object_security(Target(Target::Kind::ProgramBuild).path(), "S-1-5-32-544",
                                    util::encode_acl(dacl).value());
       },
       "SITE_ACL_UNTRUSTED_WRITER"},
      {"a receipt line truncated",
       [&] {
         const std::string log = test_support::read_text(log_path);
         overwrite(log_path, log.substr(0, log.size() - 5));
       },
       "EXISTING_RECEIPT_TRUNCATED_PRESERVE"},
      {"a receipt line not canonical",
       [&] {
         std::string log = test_support::read_text(log_path);
         log.insert(log.find("\"event\":") + 8, " ");
         overwrite(log_path, log);
       },
       "EXISTING_RECEIPT_NOT_CANONICAL"},
      {"a receipts log of another operator",
       [&] {
         ActivationPlan other = test_tree::sample_plan();
         other.execution_id = hex_id(7);
         other.operator_sid = "S-1-5-21-1-2-3-1001";
         const auto line = util::serialize_canonical_json(activation_begin_event(other)).value();
         add_receipt_log(other.execution_id, std::string(line.begin(), line.end()) + "\n");
       },
       "EXISTING_RECEIPT_BINDING"},
      {"a receipts log named in upper-case hex",
       [&] { add_receipt_log("ABCDEF0123456789ABCDEF0123456789", begin_line("ABCDEF0123456789ABCDEF0123456789")); },
       "EXISTING_RECEIPT_NAME"},
      {"256 receipts logs",
       [&] {
         for (std::size_t n = 1; n < 256; ++n) add_receipt_log(hex_id(n), begin_line(hex_id(n)));
       },
       "OK"},
      {"a 257th receipts log",
       [&] {
         for (std::size_t n = 1; n < 257; ++n) add_receipt_log(hex_id(n), begin_line(hex_id(n)));
       },
       "EXISTING_RECEIPT_COUNT_BOUND"},
      {"an empty receipts folder", [&] { fs::remove(host(log_path)); }, "EXISTING_RECEIPT_MISSING_PRESERVE"},
      {"an unknown native entry", [&] { test_support::make_folder(std::string(kNative) + "\\cache"); },
       "EXISTING_UNKNOWN_NATIVE_ENTRY_PRESERVE"},
      {"a native member named in upper case", [&] { test_support::make_folder(std::string(kNative) + "\\OPS"); },
       "EXISTING_UNKNOWN_NATIVE_ENTRY_PRESERVE"},
      {"a staging leftover of a staged log",
       [&] {
         test_support::make_folder(std::string(kNative) + "\\write_registry.staging-" + std::string(kStagingHex));
       },
       "OK"},
      {"a staging leftover of each staged log",
       [&] {
         for (const char* member : {"dispositions", "trust_events"}) {
           test_support::make_folder(std::string(kNative) + "\\" + member + ".staging-" + std::string(kStagingHex));
         }
       },
       "OK"},
      {"a staging name of a log created in place",
       [&] { test_support::make_folder(std::string(kNative) + "\\ledger.staging-" + std::string(kStagingHex)); },
       "EXISTING_UNKNOWN_NATIVE_ENTRY_PRESERVE"},
      {"a staging name in upper-case hex",
       [&] {
         test_support::make_folder(std::string(kNative) + "\\dispositions.staging-0123456789ABCDEF0123456789ABCDEF");
       },
       "EXISTING_UNKNOWN_NATIVE_ENTRY_PRESERVE"},
      {"a staging name one character short",
       [&] {
         test_support::make_folder(std::string(kNative) + "\\trust_events.staging-" +
                                   std::string(kStagingHex.substr(1)));
       },
       "EXISTING_UNKNOWN_NATIVE_ENTRY_PRESERVE"},
  };
  for (std::size_t row = 0; row < cases.size(); ++row) {
    if (!share().takes(row)) continue;
    const Case& c = cases[row];
    SCOPED_TRACE(c.what);
    start_over();
    c.alter();
    const auto before = tree_of(drives->host_root());
    EXPECT_EQ(inspect(), c.expected);
    EXPECT_EQ(tree_of(drives->host_root()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, AlteredInstallation, test_support::sweep_parts(3), test_support::part_name);

// Native state present: the installed owner's report decides.
TEST_F(ExistingInstallation, NativeStateIsJudgedByTheInstalledOwnersReport) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"a report that read every part", {std::string(kGoodReport)}, "OK"},
      {"a report whose recovery is an error",
       {"report {\"result\":{\"ledger_head\":{},\"native_recovery\":{\"error\":\"LOG_CHAIN_BROKEN\"},"
        "\"site_policy\":{},\"trust_policy\":{}}}"},
       "EXISTING_NATIVE_STATE_UNKNOWN_PRESERVE"},
      {"a report whose last trust rejection is an error",
       {"report {\"result\":{\"ledger_head\":{},\"native_recovery\":{},\"site_policy\":{},"
        "\"trust_policy\":{},\"trust_update_last_rejection\":{\"error\":\"X\"}}}"},
       "OK"},
      {"a report without its ledger head",
       {"report {\"result\":{\"native_recovery\":{},\"site_policy\":{},\"trust_policy\":{}}}"},
       "EXISTING_NATIVE_STATE_UNKNOWN_PRESERVE"},
      {"a report whose site policy is not an object",
       {"report {\"result\":{\"ledger_head\":{},\"native_recovery\":{},\"site_policy\":\"ok\",\"trust_policy\":{}}}"},
       "EXISTING_NATIVE_STATE_UNKNOWN_PRESERVE"},
      {"a report without a result", {"report {}"}, "EXISTING_NATIVE_STATE_UNKNOWN_PRESERVE"},
      {"a report followed by exit 2", {std::string(kGoodReport), "exit 2"}, "EXISTING_NATIVE_REPORT_REFUSED"},
      {"nothing printed", {"silent"}, "EXISTING_NATIVE_REPORT"},
      {"nothing printed and exit 2", {"silent", "exit 2"}, "EXISTING_NATIVE_REPORT"},
      {"two documents", {std::string(kGoodReport), std::string(kGoodReport)}, "EXISTING_NATIVE_REPORT"},
      // Far more than either pipe holds, on both at once: neither side stalls.
      {"a long complaint on standard error", {"errors 4000000", std::string(kGoodReport)}, "OK"},
      {"a long report", {"errors 4000000", "bytes 4000000"}, "EXISTING_NATIVE_STATE_UNKNOWN_PRESERVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    test_support::make_folder(std::string(kNative) + "\\ops");
    stub_plan(c.steps);
    EXPECT_EQ(inspect(), c.expected);
    EXPECT_EQ(faults::calls(FaultKind::child_start), 1u);
  }
}

// The run keeps what a test needs to tell why a report refused: the exit
// code, and the start of the error output, which no verdict reads.
TEST_F(ExistingInstallation, TheOwnersRunKeepsItsExitCodeAndTheFirst64KiBOfItsErrorOutput) {
  for (const std::size_t complained : {std::size_t{10}, kKeptOwnerErrorBytes, kKeptOwnerErrorBytes + 1}) {
    SCOPED_TRACE(complained);
    stub_plan({"errors " + std::to_string(complained), std::string(kGoodReport), "exit 3"});
    const auto run = run_installed_owner_report(Target::binary(plan.release.product_sha256).path());
    ASSERT_TRUE(run);
    EXPECT_EQ(test_support::text_of(run->output), std::string(kGoodReport.substr(kGoodReport.find('{'))) + "\n");
    EXPECT_EQ(run->exit_code, 3u);
    EXPECT_EQ(run->errors, util::Bytes(std::min(complained, kKeptOwnerErrorBytes), 'e'));
    EXPECT_EQ(code_of(judge_installed_owner_report(*run)), "EXISTING_NATIVE_REPORT_REFUSED");
  }
}

TEST_F(ExistingInstallation, AnOwnerThatCannotBeStartedIsAFailedReport) {
  test_support::make_folder(std::string(kNative) + "\\ops");
  faults::fail_call(FaultKind::child_start, 1, platform::win_error::access_denied);
  EXPECT_EQ(inspect(), codes::EXISTING_NATIVE_REPORT);
}

}  // namespace
}  // namespace kestrane::activation
