// kestrane-activate run to its end as an administrator runs it: the built
// program, stripped and placed on the test's private drive as the helper that
// a fixture-signed release names, verifying a package of small files (the
// stub owner stands for the owner program, but where the installed owner's own
// report is wanted) and installing it on that drive.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "activation/activation_result.h"
#include "activation/codes.h"
#include "activation/package_verification.h"
#include "activation_test_names.h"
#include "flow_runs.h"
#include "folder_watch.h"
#include "guards/codes.h"
#include "guards/object_security.h"
#include "host_programs.h"
#include "installed_tree.h"
#include "planted_for_glibc.h"
#include "platform/child_program.h"
#include "platform/directory.h"
#include "platform/test_hooks.h"
#include "support/long_wait_notice.h"
#include "support/machines/drive_files.h"
#include "support/machines/drive_tree.h"
#include "support/machines/private_drives.h"
#include "support/signers/release_package.h"
#include "support/signers/trust_signer.h"
#include "support/sweeps/sweep_parts.h"
#include "support/tools/spawned_program.h"
#include "trust/compiled_root.h"
#include "util/hex.h"
#include "util/json_parse.h"

namespace kestrane::activation::flow_runs {
namespace {

namespace hooks = platform::test_hooks;
using Kind = Target::Kind;
using test_support::ProgramRun;
using test_support::Tree;
using test_support::tree_of;

using test_names::kPackage;
constexpr std::string_view kHelper = "C:\\helper\\kestrane-activate.exe";
using test_names::kNobodySid;
constexpr std::string_view kVerifyOnly = "--verify-only";
constexpr std::string_view kActivate = "--activate";
using test_names::kModify;

using test_names::host;

// The name drive_tree gives the object at a path on `C:`.
std::string tree_name(const std::string& path) {
  std::string name = path.substr(kDrive.size());
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// This build's helper, stripped, made once.
const std::string& stripped_helper() {
  static const std::string bytes = host_programs::stripped(KESTRANE_ACTIVATE_PROGRAM);
  return bytes;
}

std::string document_text(const util::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The status of a result document, or the code of a refusal document; the
// exit code must go with it.
std::string outcome_of(const ProgramRun& ran) {
  const auto document = util::parse_json_text(util::as_bytes(ran.output), util::RepeatedKeys::refuse);
  if (!document) return "no document: " + ran.output;
  const util::JsonValue* error = document->find("error");
  const util::JsonValue* status = error != nullptr ? error : document->find("status");
  if (status == nullptr || status->as_string() == nullptr) return "no status: " + ran.output;
  EXPECT_EQ(ran.exit_code, error != nullptr ? kExitRefused : kExitResult) << ran.output;
  return *status->as_string();
}

class ActivationInstallProgram : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the program must run as an elevated administrator";
    if (stripped_helper().size() > kHelperProgramBound) {
      GTEST_SKIP() << "this build's helper exceeds what it reads as its own file, even stripped (a sanitizer build)";
    }
    PrivateDrivesTest::SetUp();
    lay_out_machine();
    test_support::make_folder(kPackage);
    test_support::make_folder("C:\\helper");
    host_programs::write_host_program(host(kHelper), stripped_helper());
    package_ = test_support::release_package({host_programs::host_file_text(KESTRANE_STUB_OWNER_PROGRAM),
                                              util::sha256_hex(util::as_bytes(stripped_helper()))});
    host_programs::write_package(host(kPackage), package_);
  }

  // The helper started from the package folder, as its working folder.
  std::vector<std::string> command_line(std::string_view mode, std::string_view operator_sid = kNobodySid) const {
    return {"/usr/bin/env",           "-C",
            host(package_folder_),    host(kHelper),
            std::string(mode),        "--package",
            package_folder_,          "--root-approved-release-sha256",
            package_.release_sha256,  "--operator-sid",
            std::string(operator_sid)};
  }

  ProgramRun run(std::string_view mode, const std::vector<std::string>& environment = {},
                 std::string_view operator_sid = kNobodySid) const {
    return test_support::run_program(command_line(mode, operator_sid),
                                     host_programs::report_runner_environment(environment));
  }

  // A run whose helper has `search_path` ("NAME=value") in place of its PATH.
  ProgramRun run_with_search_path(std::string_view mode, const std::string& search_path) const {
    return test_support::run_program(command_line(mode),
                                     host_programs::report_runner_environment({search_path}, {"PATH"}));
  }

  // The installed stub owner's plan: `steps` and then a report of native
  // state with every part read.
  void plan_installed_owner(const std::string& steps) const {
    const std::string report =
        R"(report {"result":{"ledger_head":{},"native_recovery":{},"site_policy":{},"trust_policy":{}}})";
    host_programs::write_host_file(
        host(Target::version(product()).path()) + "/" + std::string(test_support::kStubOwnerPlan),
        steps + report + "\n");
  }

  // The plan that verifying the package gives, for the run `execution_id`.
  ActivationPlan plan_of(std::string_view execution_id) const {
    const auto bytes = [&](const PackageMember& member) {
      return test_support::bytes_of(package_.files.at(std::string(member.name)));
    };
    ActivationPlan plan;
    plan.release_sha256 = package_.release_sha256;
    plan.product_bytes = bytes(kOwnerMember);
    plan.release.product_sha256 = util::sha256_hex(plan.product_bytes);
    plan.site_policy_bytes = bytes(kSitePolicyMember);
    plan.site_sha256 = util::sha256_hex(plan.site_policy_bytes);
    plan.site_audit_bytes = bytes(kSiteAuditMember);
    plan.trust_chain_bytes = bytes(kTrustChainMember);
    plan.trust_sha256 =
        test_support::payload_digest(test_support::policy_payload_text(test_support::chain_policies(1).back()));
    plan.root_sha256 = util::sha256_hex(trust::compiled_trust_root().value());
    plan.operator_sid = std::string(kNobodySid);
    plan.execution_id = execution_id;
    return plan;
  }

  std::string product() const { return plan_of("").release.product_sha256; }

  // The execution id of the one receipts log on the drive; empty when there is none.
  std::string logged_execution_id() const {
    const std::string folder = tree_name(Target(Kind::Receipts).path()) + "/";
    std::string id;
    for (const auto& [name, content] : tree_of(kDrive)) {
      if (name.starts_with(folder) && name.ends_with(".jsonl")) {
        EXPECT_TRUE(id.empty()) << "a second receipts log: " << name;
        id = name.substr(folder.size(), name.size() - folder.size() - 6);
      }
    }
    return id;
  }

  void remove_both_roots() const {
    for (const std::string_view root : {kMachineRoot, kProgramRoot}) {
      if (test_support::path_exists(root)) hooks::remove_host_tree(host(root));
    }
  }

  test_support::ReleasePackage package_;
  std::string package_folder_ = std::string(kPackage);
};

TEST_F(ActivationInstallProgram, ReviewOnACleanMachineCreatesNothing) {
  const Tree before = tree_of(kDrive);
  const ProgramRun ran = run(kVerifyOnly);
  EXPECT_EQ(ran.output, document_text(activation_result_document(ReadyForReviewNoChange{})));
  EXPECT_EQ(ran.exit_code, kExitResult);
  EXPECT_EQ(tree_of(kDrive), before);
}

TEST_F(ActivationInstallProgram, AProgramRootWithoutAMachineRootIsLeftAsItIsInBothModes) {
  test_support::make_folder(kProgramRoot);
  test_support::make_file("C:\\Program Files\\Quastrel\\left.txt", "left");
  const Tree before = tree_of(kDrive);
  for (const std::string_view mode : {kVerifyOnly, kActivate}) {
    const ProgramRun ran = run(mode);
    EXPECT_EQ(ran.output,
              document_text(activation_refusal_document(codes::EXISTING_PROGRAM_WITHOUT_MACHINE_ROOT_PRESERVE)))
        << mode;
    EXPECT_EQ(ran.exit_code, kExitRefused) << mode;
    EXPECT_EQ(tree_of(kDrive), before) << mode;
  }
}

// The operator's SID with a leading zero names nobody's account too, yet no
// access entry would ever carry that text: review and install both refuse it
// before the package is read, and neither leaves anything behind.
TEST_F(ActivationInstallProgram, AnOperatorSidInAnotherSpellingIsRefusedByBothModesAlike) {
  const Tree before = tree_of(kDrive);
  for (const std::string_view mode : {kVerifyOnly, kActivate}) {
    const ProgramRun ran = run(mode, {}, "S-1-5-21-1-2-3-065534");
    EXPECT_EQ(ran.output, document_text(activation_refusal_document(codes::SPECIFIC_OPERATOR_SID_REQUIRED))) << mode;
    EXPECT_EQ(ran.exit_code, kExitRefused) << mode;
    EXPECT_EQ(tree_of(kDrive), before) << mode;
  }
}

TEST_F(ActivationInstallProgram, AnInstallRecordsEveryStepAndLaterRunsChangeNothing) {
  const ProgramRun installed = run(kActivate);
  const std::string id = logged_execution_id();
  ASSERT_TRUE(util::is_lower_hex_id(id)) << id;
  EXPECT_EQ(installed.output, document_text(activation_result_document(ReadonlyPrerequisitesInstalled{id})));
  EXPECT_EQ(installed.exit_code, kExitResult);

  const ActivationPlan plan = plan_of(id);
  std::string log;
  for (const std::string& line : expected_lines(plan)) log += line;
  EXPECT_EQ(test_support::read_text(Target::receipt(id).path()), log);
  EXPECT_EQ(test_support::read_file(Target(Kind::Marker).path()), test_tree::marker_bytes(plan, plan.release_sha256));
  EXPECT_EQ(test_support::read_file(Target::binary(product()).path()), plan.product_bytes);
  const std::string native = Target(Kind::NativeDir).path();
  EXPECT_TRUE(platform::list_directory(native).value().empty());
  const auto security = guards::read_object_security(native).value();
  ASSERT_TRUE(security.dacl);
  const auto operator_entry = std::find_if(security.dacl->begin(), security.dacl->end(),
                                           [](const auto& entry) { return entry.sid == kNobodySid; });
  ASSERT_NE(operator_entry, security.dacl->end());
  EXPECT_EQ(operator_entry->mask, kModify);
  EXPECT_EQ(operator_entry->type, util::kAceAccessAllowed);

  // Neither mode writes anything, not even a receipts log of its own.
  const Tree before = tree_of(kDrive);
  for (const std::string_view mode : {kVerifyOnly, kActivate}) {
    const ProgramRun ran = run(mode);
    EXPECT_EQ(ran.output, document_text(activation_result_document(ExistingVerifiedNoChange{}))) << mode;
    EXPECT_EQ(tree_of(kDrive), before) << mode;
  }
}

// Started with its standard output closed, the program cannot deliver its
// document: whatever the run did, it ends with 2, and the document is in no
// file it opened (not in the receipts log that an install opens first).
TEST_F(ActivationInstallProgram, AClosedStandardOutputEndsEveryRunWith2AndNoFileHoldsTheDocument) {
  const auto run_closed = [&](std::string_view mode) {
    const auto child = test_support::spawn_with_closed_descriptor(
        command_line(mode), host_programs::report_runner_environment({}), STDOUT_FILENO);
    EXPECT_TRUE(child) << child.error();
    return child ? test_support::wait_for_exit(child->pid) : -1;
  };
  const auto no_document_in_any_file = [&](std::string_view mode) {
    for (const auto& [name, content] : tree_of(kDrive)) {
      EXPECT_EQ(content.find(R"("schema":"native-build08-activation-result/1")"), std::string::npos)
          << mode << " " << name;
    }
  };
  for (const std::string_view mode : {kVerifyOnly, kActivate, kVerifyOnly, kActivate}) {
    EXPECT_EQ(run_closed(mode), kExitRefused) << mode;
    no_document_in_any_file(mode);
  }
  // The install itself was done: only its answer was lost.
  EXPECT_EQ(outcome_of(run(kVerifyOnly)), kVerified);
}

// The package where the operator can change it: a folder of nobody's, with
// nobody's files. The helper is held just before it starts the packaged owner
// for its report, when every package file has been read, and the operator,
// from a process of its own, changes the package then. Its program prints a
// good report and leaves a mark when it runs; the helper runs the bytes it
// verified, so it never runs, and the run ends as the change makes it end.
class OperatorRacingTheHelper : public ActivationInstallProgram {
 protected:
  static constexpr std::string_view kOperatorFolder = "C:\\operator";

  void SetUp() override {
    ActivationInstallProgram::SetUp();
    if (IsSkipped()) return;
    package_folder_ = std::string(kOperatorFolder) + "\\package";
    fifo_ = host_root() + "/pause-before-owner";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }

  // A fresh package of nobody's, and the operator's program and report beside it.
  void lay_out_package() {
    if (test_support::path_exists(kOperatorFolder)) hooks::remove_host_tree(host(kOperatorFolder));
    test_support::make_folder(kOperatorFolder);
    test_support::make_folder(package_folder_);
    host_programs::write_package(host(package_folder_), package_);
    const std::string plan = package_.files.at(std::string(test_support::kStubOwnerPlan));
    host_programs::write_host_file(operator_file("report.json"), plan.substr(plan.find(' ') + 1));
    // Named in full: the helper gives the owner a search path of Windows's.
    host_programs::write_host_program(operator_file("evil"), "#!/bin/sh\n/usr/bin/touch '" +
                                                                 operator_file("operator-code-ran") + "'\n/bin/cat '" +
                                                                 operator_file("report.json") + "'\nexit 0\n");
    hand_to_operator(host(kOperatorFolder));
  }

  // The host folder `folder` and all it holds made the operator's.
  static void hand_to_operator(const std::string& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }

  std::string operator_file(std::string_view name) const { return host(kOperatorFolder) + "/" + std::string(name); }

  // One run of the helper, its environment with `variables` too, in place of
  // any of the same names, with `commands` run by the operator, as nobody, in
  // the operator's folder, in the moment before the owner starts, and `then`
  // once they have run.
  ProgramRun raced_run(
      std::string_view mode, const std::string& commands, std::vector<std::string> variables = {},
      const std::function<void()>& then = [] {}) const {
    variables.push_back("KESTRANE_TEST_PAUSE_BEFORE_CHILD=" + fifo_);
    std::vector<std::string> replaced;
    for (const std::string& variable : variables) replaced.push_back(variable.substr(0, variable.find('=')));
    auto helper = test_support::spawn_with_output(command_line(mode),
                                                  host_programs::report_runner_environment(variables, replaced));
    if (!helper) {
      ADD_FAILURE() << helper.error();
      return {};
    }
    test_support::UniqueFd moment(open_when_paused(helper->pid));
    EXPECT_TRUE(moment.valid()) << "the helper never came to the moment before the owner starts";
    if (moment.valid()) {
      const ProgramRun changed =
          test_support::run_program({"/usr/bin/env", "-C", host(kOperatorFolder), "/usr/bin/setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups", "/bin/sh", "-ec", commands},
                                    test_support::environment_with({}));
      EXPECT_EQ(changed.exit_code, 0) << commands;
      then();
    }
    moment.reset();  // the helper goes on
    ProgramRun ran;
    ran.output = test_support::read_to_end(helper->output);
    ran.exit_code = test_support::wait_for_exit(helper->pid);
    return ran;
  }

  // The writing end of the pause, opened once the helper waits on it, as
  // long as that takes; -1 when the helper ended without coming to it, which
  // leaves it to be reaped.
  int open_when_paused(pid_t helper) const {
    const test_support::LongWaitNotice notice("the helper, process " + std::to_string(helper) + ", to wait on " +
                                              fifo_ + " before the owner starts");
    for (;;) {
      const int opened = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (opened >= 0) return opened;
      siginfo_t ended{};
      if (::waitid(P_PID, static_cast<id_t>(helper), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0) {
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string fifo_;
};

TEST_F(OperatorRacingTheHelper, TheOperatorsProgramNeverRunsWhateverItDoesToThePackage) {
  struct Race {
    const char* what;
    std::string commands;
    std::string_view reviewed;
    std::string_view installed;
  };
  const std::vector<Race> races = {
      {"the package folder swapped for the operator's copy",
       "cp -a package copy; cp evil copy/kestrane-owner.exe; mv package moved; mv copy package", kReady, kInstalled},
      {"the owner overwritten in place, its size and time kept",
       "touch -r package/kestrane-owner.exe stamp; dd if=evil of=package/kestrane-owner.exe conv=notrunc "
       "status=none; touch -r stamp package/kestrane-owner.exe",
       kReady, kInstalled},
      {"the operator's file renamed over the owner", "cp evil package/next; mv package/next package/kestrane-owner.exe",
       codes::PACKAGE_CHANGED.text(), codes::PACKAGE_CHANGED.text()},
  };
  for (const Race& race : races) {
    for (const std::string_view mode : {kVerifyOnly, kActivate}) {
      SCOPED_TRACE(std::string(race.what) + ", " + std::string(mode));
      remove_both_roots();
      lay_out_package();
      const ProgramRun ran = raced_run(mode, race.commands);
      EXPECT_EQ(outcome_of(ran), mode == kActivate ? race.installed : race.reviewed);
      EXPECT_FALSE(std::filesystem::exists(operator_file("operator-code-ran")));
      if (outcome_of(ran) == kInstalled) {
        EXPECT_EQ(test_support::read_text(Target::binary(product()).path()),
                  package_.files.at(std::string(kOwnerMember.name)));
      }
    }
  }
}

// The operator plants a library where the packaged owner runs, in the moment
// before it starts: in the package folder, or in a folder of its own whose
// link takes the package folder's place; the administrator's environment
// leads the loader there each way it can. The library never runs, nothing of
// it is opened, and both modes end as if it were not there.
TEST_F(OperatorRacingTheHelper, ALibraryPlantedWhereTheOwnerRunsNeverLoads) {
  const std::string mark = host_root() + "/planted-code-ran";
  const std::string planted_here = "cp planted/libgcc_s.so.1 planted/libkestrane-planted.so package/";
  const std::string linked_instead = "mv package moved; ln -s planted package";
  struct Plant {
    const char* what;
    std::string variable;
    std::string commands;
  };
  const std::vector<Plant> plants = {
      {"an empty first entry", "LD_LIBRARY_PATH=:/usr/local/lib", planted_here},
      {"an empty last entry", "LD_LIBRARY_PATH=/usr/local/lib:", planted_here},
      {"the working folder", "LD_LIBRARY_PATH=.", planted_here},
      {"a relative preload", "LD_PRELOAD=./libkestrane-planted.so", planted_here},
      {"the working folder, the package folder a link", "LD_LIBRARY_PATH=.", linked_instead},
      {"a relative preload, the package folder a link", "LD_PRELOAD=./libkestrane-planted.so", linked_instead},
  };
  for (const Plant& plant : plants) {
    for (const std::string_view mode : {kVerifyOnly, kActivate}) {
      SCOPED_TRACE(std::string(plant.what) + ", " + std::string(mode));
      remove_both_roots();
      lay_out_package();
      test_support::make_folder(std::string(kOperatorFolder) + "\\planted");
      for (const char* name : {"libgcc_s.so.1", "libkestrane-planted.so"}) {
        const std::string planted = operator_file("planted/" + std::string(name));
        std::filesystem::copy_file(KESTRANE_PLANTED_LIBRARY, planted);
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chown(operator_file("planted").c_str(), 65534, 65534), 0);
      std::filesystem::remove(mark);
      std::optional<FolderWatch> watch;
      const ProgramRun ran = raced_run(mode, plant.commands, {plant.variable, "KESTRANE_PLANTED_MARK=" + mark},
                                       [&] { watch.emplace(host(package_folder_)); });
      EXPECT_EQ(outcome_of(ran), mode == kActivate ? kInstalled : kReady);
      EXPECT_FALSE(std::filesystem::exists(mark));
      ASSERT_TRUE(watch);
      std::vector<std::string> read = watch->names();
      // The stub reads its plan where it runs: the package folder held, never the link's.
      std::erase(read, test_support::kStubOwnerPlan);
      EXPECT_EQ(read, std::vector<std::string>());
    }
  }
}

// The operator plants, in the moment before the packaged owner starts, what
// glibc in the owner would load or run from the package folder were it led
// there, by the administrator's environment or by the search path the helper
// gives; the owner converts text, takes its locale from its environment and
// runs a program by its bare name. Nothing planted is opened or run, and both
// modes end as if it were not there.
TEST_F(OperatorRacingTheHelper, DataAndProgramsPlantedWhereTheOwnerRunsAreNeverRead) {
  const std::string mark = host_root() + "/planted-code-ran";
  const std::string report = package_.files.at(std::string(test_support::kStubOwnerPlan));
  for (const planted_for_glibc::Way& way : planted_for_glibc::ways()) {
    package_.files.at(std::string(test_support::kStubOwnerPlan)) = way.step + "\n" + report;
    for (const std::string_view mode : {kVerifyOnly, kActivate}) {
      SCOPED_TRACE(std::string(way.what) + ", " + std::string(mode));
      remove_both_roots();
      lay_out_package();
      const std::string planted = operator_file("planted");
      std::filesystem::create_directory(planted);
      planted_for_glibc::plant(planted, KESTRANE_PLANTED_LIBRARY);
      hand_to_operator(planted);
      std::filesystem::remove(mark);
      std::vector<std::string> variables = way.variables;
      variables.push_back("KESTRANE_PLANTED_MARK=" + mark);
      std::optional<FolderWatches> watch;
      const ProgramRun ran = raced_run(mode, "cp -a planted/. package/", variables, [&] {
        watch.emplace(planted_for_glibc::watched_folders(host(package_folder_)));
      });
      EXPECT_EQ(outcome_of(ran), mode == kActivate ? kInstalled : kReady);
      EXPECT_FALSE(std::filesystem::exists(mark));
      ASSERT_TRUE(watch);
      // The stub reads its plan, and nothing else, where it runs.
      EXPECT_EQ(watch->paths(),
                std::vector<std::string>{host(package_folder_) + "/" + std::string(test_support::kStubOwnerPlan)});
    }
  }
}

// The installed stub owner, asked for its local-state report, touches the
// site policy in its working folder: the package folder the helper holds.
TEST_F(ActivationInstallProgram, APackageFileChangedWhileTheFlowRunsDiscardsItsResult) {
  ASSERT_EQ(outcome_of(run(kActivate)), kInstalled);
  // Native state, so that the inspection runs the installed owner.
  test_support::make_folder(Target(Kind::NativeDir).path() + "\\ops");
  plan_installed_owner("");
  EXPECT_EQ(outcome_of(run(kVerifyOnly)), kVerified);

  plan_installed_owner("touch " + std::string(kSitePolicyMember.name) + "\n");
  const Tree before = tree_of(kDrive);
  for (const std::string_view mode : {kVerifyOnly, kActivate}) {
    // Written again, so that the stub's touch changes it.
    const std::string site_policy = std::string(kSitePolicyMember.name);
    host_programs::write_host_file(host(kPackage) + "/" + site_policy, package_.files.at(site_policy));
    const ProgramRun ran = run(mode);
    EXPECT_EQ(ran.output, document_text(activation_refusal_document(codes::PACKAGE_CHANGED))) << mode;
    EXPECT_EQ(ran.exit_code, kExitRefused) << mode;
  }
  EXPECT_EQ(tree_of(kDrive), before);
}

// The entries of an environment listing (`env -0`'s output: each ends in a
// NUL, since a value may hold line feeds) named PATH in any letter case.
std::vector<std::string> search_path_entries(const std::string& listing) {
  std::vector<std::string> search_paths;
  std::istringstream entries(listing);
  for (std::string entry; std::getline(entries, entry, '\0');) {
    if (platform::names_search_path(entry)) search_paths.push_back(entry);
  }
  return search_paths;
}

// The helper's search path under another spelling alone, as Windows names
// it: the packaged owner's report child has the fixed one as PATH, the host
// folder it names, and finds a program there by its bare name.
TEST_F(ActivationInstallProgram, ASearchPathSpelledPathGivesTheReportChildPath) {
  const std::string system32 = host("C:\\Windows\\System32");
  const std::string seen = host_root() + "/probe-environment";
  test_support::make_folder("C:\\Windows");
  test_support::make_folder("C:\\Windows\\System32");
  host_programs::write_host_program(system32 + "/kestrane-path-probe", "#!/bin/sh\n/usr/bin/env -0 > '" + seen + "'\n");
  std::string& plan = package_.files.at(std::string(test_support::kStubOwnerPlan));
  plan = "run kestrane-path-probe\n" + plan;
  host_programs::write_package(host(kPackage), package_);

  EXPECT_EQ(outcome_of(run_with_search_path(kVerifyOnly, "Path=/usr/bin:/bin")), kReady);
  EXPECT_EQ(search_path_entries(host_programs::host_file_text(seen)), std::vector<std::string>{"PATH=" + system32});
}

// The helper has its search path under PATH and, before it, under other
// spellings an administrator's shell exported (`path=.` and `Path=` both name
// the working folder, where a program found by name would run): the installed
// owner's report child has the helper's PATH alone, whether the entries were
// laid out in that order or bash laid them out from its exports.
TEST_F(ActivationInstallProgram, TheInstalledOwnersReportChildHasTheHelpersPathNotASpellingBeforeIt) {
  ASSERT_EQ(outcome_of(run(kActivate)), kInstalled);
  // Native state, so that the inspection runs the installed owner.
  test_support::make_folder(Target(Kind::NativeDir).path() + "\\ops");
  const std::string seen = host_root() + "/installed-owner-environment";
  plan_installed_owner("run /usr/bin/env -0 > '" + seen + "'\n");
  const std::vector<std::string> unset = {"PATH", "Path", "path", "BASH_ENV"};
  std::vector<std::string> from_bash = {"/bin/bash", "-c", "export path=.; export Path=; exec \"$@\"", "bash"};
  const std::vector<std::string> helper = command_line(kVerifyOnly);
  from_bash.insert(from_bash.end(), helper.begin(), helper.end());
  struct Start {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
  };
  for (const Start& start :
       {Start{"laid out", helper, test_support::environment_with({"path=.", "Path=", "PATH=/usr/bin:/bin"}, unset)},
        Start{"from bash", from_bash, test_support::environment_with({"PATH=/usr/bin:/bin"}, unset)}}) {
    SCOPED_TRACE(start.what);
    std::filesystem::remove(seen);
    EXPECT_EQ(outcome_of(test_support::run_program(start.argv, start.environment)), kVerified);
    EXPECT_EQ(search_path_entries(host_programs::host_file_text(seen)), std::vector<std::string>{"PATH=/usr/bin:/bin"});
  }
}

// The helper's search path looks like a Windows one, yet no host folder stands
// for what it names: the inspection of the existing installation, which runs
// the installed owner for its report with the helper's environment, cannot
// start it, and both modes refuse and change nothing.
TEST_F(ActivationInstallProgram, ASearchPathNamingNoHostFolderRefusesTheInstalledOwnersReport) {
  ASSERT_EQ(outcome_of(run(kActivate)), kInstalled);
  // Native state, so that the inspection runs the installed owner.
  test_support::make_folder(Target(Kind::NativeDir).path() + "\\ops");
  const std::string ran = host_root() + "/installed-owner-ran";
  plan_installed_owner("run /usr/bin/touch '" + ran + "'\n");
  ASSERT_EQ(outcome_of(run(kVerifyOnly)), kVerified);
  ASSERT_TRUE(std::filesystem::remove(ran));

  const Tree before = tree_of(kDrive);
  for (const std::string_view search_path :
       {"C:\\Windows\\..\\System32", "\\\\?\\C:\\Windows\\System32", "C:Windows", "C:\\Windows\\System32."}) {
    for (const std::string_view mode : {kVerifyOnly, kActivate}) {
      SCOPED_TRACE(std::string(search_path) + ", " + std::string(mode));
      EXPECT_EQ(outcome_of(run_with_search_path(mode, "PATH=" + std::string(search_path))),
                codes::EXISTING_NATIVE_REPORT.text());
      EXPECT_FALSE(std::filesystem::exists(ran));
      EXPECT_EQ(tree_of(kDrive), before);
    }
  }
}

// One line of the barrier trace: "<n> <kind> <host path>".
struct Barrier {
  std::string kind;
  std::string host_path;
};

std::vector<Barrier> read_barriers(const std::string& trace) {
  std::vector<Barrier> barriers;
  std::istringstream lines(host_programs::host_file_text(trace));
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t kind_at = line.find(' ') + 1;
    const std::size_t path_at = line.find(' ', kind_at) + 1;
    barriers.push_back({line.substr(kind_at, path_at - kind_at - 1), line.substr(path_at)});
  }
  return barriers;
}

// What a later run of either mode reports for the machine an interrupted
// install left, by what stands where, in the order the inspection looks.
std::string later_outcome(const Tree& machine, const std::string& product, bool install) {
  const auto stands = [&](const Target& target) { return machine.contains(tree_name(target.path())); };
  if (!stands(Target(Kind::Machine))) {
    if (stands(Target(Kind::Program))) return std::string(codes::EXISTING_PROGRAM_WITHOUT_MACHINE_ROOT_PRESERVE.text());
    return std::string(install ? kInstalled : kReady);
  }
  const std::string root = tree_name(std::string(kMachineRoot)) + "/";
  const std::vector<std::string> known = {"site", "trust", "native", "install_receipts", "installation.marker.json"};
  for (const auto& [name, content] : machine) {
    if (!name.starts_with(root) || name.find('/', root.size()) != std::string::npos) continue;
    if (std::find(known.begin(), known.end(), name.substr(root.size())) == known.end()) {
      return std::string(codes::EXISTING_UNKNOWN_ROOT_ENTRY_PRESERVE.text());
    }
  }
  const std::vector<Target> in_order = {
      Target(Kind::Marker),    Target(Kind::Site),          Target(Kind::Audit),        Target(Kind::Trust),
      Target::binary(product), Target(Kind::SiteDir),       Target(Kind::TrustDir),     Target(Kind::Receipts),
      Target(Kind::Program),   Target(Kind::ProgramNative), Target(Kind::ProgramBuild), Target::version(product),
      Target(Kind::NativeDir)};
  // An object that is not there fails its access check: at its own name, or
  // at its folder's when that is missing too.
  for (const Target& target : in_order) {
    if (stands(target)) continue;
    const std::string name = tree_name(target.path());
    const bool folder_stands = machine.contains(name.substr(0, name.rfind('/')));
    return std::string(folder_stands ? guards::codes::SITE_ACL_OPEN_FAILED.text()
                                     : guards::codes::PATH_METADATA_FAILED.text());
  }
  return std::string(kVerified);
}

// The program killed right after each durable barrier of an install, on a
// fresh machine each time; then a run of each mode on what it left. Each
// barrier takes three runs of the program: the barriers run in parts, side
// by side, each part finding them all with one traced install first.
class InstallKilledAtEveryBarrier : public test_support::SweepPartTest<ActivationInstallProgram> {};

TEST_P(InstallKilledAtEveryBarrier, IsReportedAndLeftAsItIs) {
  const std::string trace = host_root() + "/barriers";
  ASSERT_EQ(outcome_of(run(kActivate, {"KESTRANE_TEST_BARRIER_TRACE=" + trace})), kInstalled);
  const std::vector<Barrier> barriers = read_barriers(trace);
  for (const std::string_view kind :
       {"folder-created", "folder-renamed", "folder-flushed", "file-flushed", "volume-flushed"}) {
    EXPECT_TRUE(std::any_of(barriers.begin(), barriers.end(), [&](const Barrier& b) { return b.kind == kind; }))
        << kind;
  }
  for (std::size_t at = 1; at <= barriers.size(); ++at) {
    if (!share().takes(at - 1)) continue;
    const Barrier& barrier = barriers[at - 1];
    SCOPED_TRACE("killed at barrier " + std::to_string(at) + ", " + barrier.kind + " " + barrier.host_path);
    remove_both_roots();
    const ProgramRun killed = run(kActivate, {"KESTRANE_TEST_KILL_AT_BARRIER=" + std::to_string(at)});
    EXPECT_EQ(killed.exit_code, -1);
    EXPECT_EQ(killed.output, "");
    const Tree left = tree_of(kDrive);

    // The log holds the lines of the steps done, each made durable at its own barrier, and nothing else.
    const std::string id = logged_execution_id();
    const auto log_flushed = [&](const Barrier& b) {
      return b.kind == "file-flushed" && b.host_path.find("/install_receipts/") != std::string::npos &&
             b.host_path.ends_with(".jsonl");
    };
    const auto lines = static_cast<std::size_t>(
        std::count_if(barriers.begin(), barriers.begin() + static_cast<std::ptrdiff_t>(at), log_flushed));
    if (!id.empty()) {
      std::string log;
      const auto expected = expected_lines(plan_of(id));
      for (std::size_t line = 0; line < lines; ++line) log += expected.at(line);
      EXPECT_EQ(test_support::read_text(Target::receipt(id).path()), log);
    } else {
      EXPECT_EQ(lines, 0u);
    }

    for (const bool install : {false, true}) {
      const std::string outcome = outcome_of(run(install ? kActivate : kVerifyOnly));
      EXPECT_EQ(outcome, later_outcome(left, product(), install)) << install;
      if (outcome == kInstalled) {
        test_support::paths_added(left, tree_of(kDrive));
      } else {
        EXPECT_EQ(tree_of(kDrive), left) << install;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, InstallKilledAtEveryBarrier, test_support::sweep_parts(6), test_support::part_name);

// This build's owner program, stripped, made once.
const std::string& stripped_owner() {
  static const std::string bytes = host_programs::stripped(KESTRANE_OWNER_PROGRAM);
  return bytes;
}

// Native state as the operator's sessions leave it, owned by the operator:
// the inspection runs the installed owner program for its report, and any
// part of the report that could not be read refuses.
TEST_F(ActivationInstallProgram, TheInstalledOwnersReportDecidesOnNativeState) {
  package_ = test_support::release_package({stripped_owner(), util::sha256_hex(util::as_bytes(stripped_helper()))});
  if (package_.files.at(std::string(kOwnerMember.name)).size() > kOwnerMember.bound) {
    GTEST_SKIP() << "this build's owner program exceeds what a package may carry, even stripped";
  }
  host_programs::write_package(host(kPackage), package_);
  ASSERT_EQ(outcome_of(run(kActivate)), kInstalled);
  const std::string ops = Target(Kind::NativeDir).path() + "\\ops";
  test_support::make_folder(ops);
  ASSERT_EQ(::chown(host(ops).c_str(), 65534, 65534), 0);
  const Tree with_state = tree_of(kDrive);
  EXPECT_EQ(outcome_of(run(kVerifyOnly)), kVerified);
  EXPECT_EQ(tree_of(kDrive), with_state);

  // A ledger that is no log: the report cannot read its head.
  test_support::make_file(Target(Kind::NativeDir).path() + "\\ledger", "not a log");
  const Tree unreadable = tree_of(kDrive);
  for (const std::string_view mode : {kVerifyOnly, kActivate}) {
    EXPECT_EQ(outcome_of(run(mode)), codes::EXISTING_NATIVE_STATE_UNKNOWN_PRESERVE) << mode;
    EXPECT_EQ(tree_of(kDrive), unreadable) << mode;
  }
}

}  // namespace
}  // namespace kestrane::activation::flow_runs
