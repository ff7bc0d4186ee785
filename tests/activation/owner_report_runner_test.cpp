#include "activation/owner_report_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "activation/codes.h"
#include "activation/package_file.h"
#include "activation_test_names.h"
#include "folder_watch.h"
#include "planted_for_glibc.h"
#include "platform/child_program.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "stub_environment.h"
#include "support/long_wait_notice.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "util/bytes.h"
#include "util/json_value.h"

namespace kestrane::activation {
namespace {

using namespace std::chrono_literals;
using platform::FaultKind;
namespace faults = platform::faults;
namespace hooks = platform::test_hooks;
using test_support::code_of;

using test_names::kPackage;
constexpr std::string_view kOwner = "C:\\package\\kestrane-owner.exe";

using stub_environment::text_of;
using stub_environment::texts_of;
using test_names::host;

// The stub owner's bytes, as a package would carry them and the helper verify them.
const util::Bytes& stub_bytes() {
  static const util::Bytes bytes = [] {
    std::ifstream file(KESTRANE_STUB_OWNER_PROGRAM, std::ios::binary);
    return util::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// How a child of this process ended, once one has and is not yet reaped; it
// is left for its starter to reap. This is called while the helper polls the
// stub, its one child then, before the poll that would reap it.
std::optional<std::string> unreaped_child_end() {
  siginfo_t ended{};
  if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) return std::nullopt;
  if (ended.si_code == CLD_EXITED) return "exit code " + std::to_string(ended.si_status);
  return "signal " + std::to_string(ended.si_status);
}

// The stub owner as the packaged owner program, told by its plan file what to
// do. The helper hands its own environment on, so each test gives it one of
// its own: the stub's report of it then fits the runner's bound, and holds
// what shells export, whatever the machine running the test has.
class OwnerReportTest : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    environment_.emplace(stub_environment::odd_entries());
    hooks::hold_clock();
    test_support::make_folder(kPackage);
    std::filesystem::copy_file(KESTRANE_STUB_OWNER_PROGRAM, host(kOwner));
    auto held = hold_directory(kPackage);
    ASSERT_TRUE(held) << code_of(held);
    folder_ = std::move(*held);
  }
  void TearDown() override {
    hooks::release_clock();
    folder_ = platform::FileHandle();
    environment_.reset();
    PrivateDrivesTest::TearDown();
  }

  void plan(const std::vector<std::string>& steps) {
    std::ofstream file(plan_file());
    for (const auto& step : steps) file << step << "\n";
  }

  // The runner's report of the stub owner, run from `bytes` as the program at
  // `path`. The clock is held, so the runner awaits the stub however long it
  // takes on this machine, and only a test that moves the clock reaches the
  // limit; a run that goes on long says what it awaits.
  util::Result<util::JsonValue> run_report(std::string_view option, std::string_view path = kOwner,
                                           util::ByteView bytes = stub_bytes()) {
    const test_support::LongWaitNotice notice("the stub owner run as " + std::string(path) + " to end, as " +
                                              plan_file() + " tells it");
    return run_owner_report(path, folder_, bytes, option);
  }

  std::string plan_file() { return host(kPackage) + "/stub-owner-plan.txt"; }
  std::string pid_file() { return host(kPackage) + "/stub-owner.pid"; }
  std::string descendant_pid_file() { return host(kPackage) + "/stub-descendant.pid"; }

  // Waits, in real time, until the never-ending stub has said who it is: as
  // long as its start takes, which depends on the machine. 0, and a failure
  // naming the file, once the stub has ended without saying it.
  int stub_process_id() {
    const test_support::LongWaitNotice notice("the process id in " + pid_file() + ", which the stub owner is to write");
    for (;;) {
      // Written just before the stub ended: it counts.
      const auto ended = unreaped_child_end();
      std::ifstream file(pid_file());
      int process_id = 0;
      if (file >> process_id) return process_id;
      if (ended) {
        ADD_FAILURE() << "awaited the process id in " << pid_file() << ", yet the stub owner ended without it ("
                      << *ended << ")";
        return 0;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // The package folder as the helper holds it, above the packaged owner.
  platform::FileHandle folder_;
  std::optional<stub_environment::ScopedEnvironment> environment_;
};

// A process id written by the stub: its process, or one it started, is gone,
// not even a zombie left.
void expect_gone(const std::string& pid_file, const std::string& what) {
  std::ifstream file(pid_file);
  int process_id = 0;
  ASSERT_TRUE(file >> process_id) << what << ": no process id in " << pid_file;
  ASSERT_GT(process_id, 1) << what;
  EXPECT_TRUE(::kill(process_id, 0) != 0 && errno == ESRCH) << what << ": " << process_id << " is alive";
}

// Variables of this process set, or with no value removed, for one scope.
class ScopedVariables {
 public:
  explicit ScopedVariables(const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name.c_str());
      before_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : before_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> before_;
};

// The entries of a report's environment named PATH in any letter case.
std::vector<std::string> search_path_entries(const util::JsonValue& report) {
  std::vector<std::string> entries = texts_of(report, "environment");
  std::erase_if(entries, [](const std::string& entry) { return !platform::names_search_path(entry); });
  return entries;
}

TEST_F(OwnerReportTest, RefusesAnyOtherOptionAndStartsNothing) {
  for (const std::string_view option : {"--Report-Product-Build", "--report-product-build ", "--report-local-state\n",
                                        "", "--report-product-build=1"}) {
    plan({"report {}"});
    EXPECT_EQ(code_of(run_report(option)), codes::FIXED_REPORT_FLAG_REQUIRED) << option;
  }
  EXPECT_EQ(faults::calls(FaultKind::child_start), 0u);
}

TEST_F(OwnerReportTest, RefusesAProgramWithoutAParentFolder) {
  for (const std::string_view path : {"kestrane-owner.exe", "C:\\", ""}) {
    EXPECT_EQ(code_of(run_report(kReportProductBuildOption, path)), codes::FIXED_REPORT_PARENT) << path;
  }
  EXPECT_EQ(faults::calls(FaultKind::child_start), 0u);
}

TEST_F(OwnerReportTest, OnlyAnExitOfZeroWithOneDocumentWithinTheBoundCounts) {
  struct Case {
    std::vector<std::string> plan;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {{"report {\"flavour\":\"product\"}"}, "OK"},
      {{"report   {\"a\":1}  "}, "OK"},
      {{"report {\"flavour\":\"product\"}", "exit 2"}, codes::PRODUCT_BUILD_REPORT_REFUSED.text()},
      {{"silent", "exit 1"}, codes::PRODUCT_BUILD_REPORT_REFUSED.text()},
      {{"silent"}, codes::PRODUCT_BUILD_REPORT_SCHEMA.text()},
      {{"report {\"a\":1}{\"b\":2}"}, codes::PRODUCT_BUILD_REPORT_SCHEMA.text()},
      {{"report {\"a\":"}, codes::PRODUCT_BUILD_REPORT_SCHEMA.text()},
      {{"bytes 4096"}, "OK"},
      {{"bytes 4097"}, codes::PRODUCT_BUILD_REPORT_BOUND.text()},
      // Far more than a pipe holds: refused for its length, not killed for its time.
      {{"bytes 1048576"}, codes::PRODUCT_BUILD_REPORT_BOUND.text()},
      {{"bytes 1048576", "exit 3"}, codes::PRODUCT_BUILD_REPORT_REFUSED.text()},
  };
  for (const auto& c : cases) {
    plan(c.plan);
    const auto result = run_report(kReportProductBuildOption);
    EXPECT_EQ(code_of(result), c.expected) << c.plan.front();
  }
}

TEST_F(OwnerReportTest, GivesTheDocumentAsPrinted) {
  plan({"report {\"flavour\":\"product\",\"root_configured\":true}"});
  const auto report = run_report(kReportLocalStateOption);
  ASSERT_TRUE(report) << code_of(report);
  const auto* flavour = report->find("flavour");
  ASSERT_NE(flavour, nullptr);
  EXPECT_EQ(*flavour->as_string(), "product");
}

// Every variable of the helper's reaches the child but those by which glibc
// finds code or data to load, which are named as glibc names them; the fixed
// search path reaches it as the host folder it names, in PATH alone, the one
// name the host searches by, whatever spellings the helper had.
TEST_F(OwnerReportTest, RunsInTheProgramsFolderWithTheFixedSearchPathAndTheRestOfTheEnvironment) {
  struct Variable {
    const char* name;
    const char* value;
    bool reaches;
  };
  const std::vector<Variable> variables = {
      {"LD_LIBRARY_PATH", ":/usr/local/lib", false},
      {"LD_PRELOAD", "libkestrane-nothing.so", false},
      {"LD_AUDIT", "libkestrane-nothing.so", false},
      {"LD_BIND_NOW", "1", false},
      {"GLIBC_TUNABLES", "glibc.rtld.nns=2", false},
      {"GCONV_PATH", ".", false},
      {"LOCPATH", ".", false},
      {"NLSPATH", "./%N", false},
      {"TZDIR", ".", false},
      {"HOSTALIASES", "./aliases", false},
      {"RESOLV_HOST_CONF", "./host.conf", false},
      // Read by glibc too, but naming no place to load from.
      {"MALLOC_ARENA_MAX", "2", true},
      {"LANG", "en_US.UTF-8", true},
      {"TZ", ":Europe/Paris", true},
      {"TMPDIR", "/tmp", true},
      // Names glibc does not read.
      {"ld_preload", "kept", true},
      {"XLD_PRELOAD", "kept", true},
      {"GLIBC_TUNABLES_X", "kept", true},
      {"gconv_path", ".", true},
      {"LOCPATH_", ".", true},
      {"KESTRANE_STUB_MARK", "kept", true},
  };
  std::vector<std::pair<std::string, std::optional<std::string>>> set_here = {{"PATH", "/usr/bin:/bin"},
                                                                              {"path", "/elsewhere"}};
  for (const Variable& variable : variables) set_here.emplace_back(variable.name, variable.value);
  const ScopedVariables set(set_here);
  plan({"environment"});
  const auto report = run_report(kReportProductBuildOption);
  ASSERT_TRUE(report) << code_of(report);
  EXPECT_EQ(text_of(*report->find("path")), host("C:\\Windows\\System32"));
  EXPECT_EQ(std::filesystem::path(text_of(*report->find("folder"))), std::filesystem::canonical(host(kPackage)));
  EXPECT_EQ(texts_of(*report, "arguments"), std::vector<std::string>{std::string(kReportProductBuildOption)});
  const std::vector<std::string> seen = texts_of(*report, "environment");
  const auto reached = [&](const std::string& entry) {
    return std::find(seen.begin(), seen.end(), entry) != seen.end();
  };
  EXPECT_EQ(search_path_entries(*report), std::vector<std::string>{"PATH=" + host("C:\\Windows\\System32")});
  for (const Variable& variable : variables) {
    EXPECT_EQ(reached(std::string(variable.name) + "=" + variable.value), variable.reaches) << variable.name;
  }
  // The rest of this process's environment, byte for byte.
  for (const std::string& entry : platform::environment_entries()) {
    const std::string name = entry.substr(0, entry.find('='));
    const bool set_by_test =
        std::any_of(set_here.begin(), set_here.end(), [&](const auto& v) { return v.first == name; });
    if (!set_by_test) {
      EXPECT_TRUE(reached(entry)) << testing::PrintToString(entry);
    }
  }
}

// No PATH at all in the helper, or the search path under another spelling
// alone: the child has the fixed one as PATH, the host folder it names.
TEST_F(OwnerReportTest, AHelperWithoutAPathGivesTheChildTheFixedOne) {
  struct Helper {
    const char* name;
    const char* value;  // none: no search path at all
  };
  for (const Helper helper :
       {Helper{"PATH", nullptr}, Helper{"Path", "/usr/bin:/bin"}, Helper{"path", "C:\\Program Files\\x"}}) {
    SCOPED_TRACE(std::string(helper.name) + "=" + (helper.value ? helper.value : "(none)"));
    const ScopedVariables unset({{"PATH", std::nullopt}, {"Path", std::nullopt}, {"path", std::nullopt}});
    const ScopedVariables set({{helper.name, helper.value ? std::optional<std::string>(helper.value) : std::nullopt}});
    plan({"environment"});
    const auto report = run_report(kReportProductBuildOption);
    ASSERT_TRUE(report) << code_of(report);
    ASSERT_FALSE(report->find("path")->is_null()) << "no PATH at all";
    const std::string path = text_of(*report->find("path"));
    EXPECT_EQ(path, host("C:\\Windows\\System32"));
    EXPECT_EQ(search_path_entries(*report), std::vector<std::string>{"PATH=" + path});
  }
}

// A search path that looks like a Windows one yet names folders no host
// folder stands for: the child is refused before it starts.
TEST_F(OwnerReportTest, ASearchPathThatNamesNoHostFoldersStartsNoChild) {
  plan({"never-end"});
  for (const char* search_path : {"C:\\Windows\\System32;bin", "C:\\Windows\\..\\System32",
                                  "\\\\?\\C:\\Windows\\System32", "C:Windows", "C:\\Windows\\System32."}) {
    const platform::ChildProgramStart start{
        std::string(kOwner), {}, std::string(kPackage), {"PATH=" + std::string(search_path)}};
    const auto started = platform::start_child_program(start);
    ASSERT_FALSE(started) << search_path;
    EXPECT_EQ(started.error().os_error, platform::win_error::invalid_name) << search_path;
    EXPECT_FALSE(std::filesystem::exists(pid_file())) << search_path;
  }
}

// Descriptors the helper was handed open across an exec, as a shell hands its
// own, low and high, never reach the child.
TEST_F(OwnerReportTest, TheChildHasItsThreeStandardDescriptorsAndNoOther) {
  const int handed = ::open("/dev/null", O_RDONLY);  // no close-on-exec, as a starting shell leaves one
  ASSERT_GE(handed, 0);
  const int high = ::fcntl(handed, F_DUPFD, 200);
  ASSERT_GE(high, 200);
  plan({"descriptors"});
  const auto report = run_report(kReportProductBuildOption);
  ::close(handed);
  ::close(high);
  ASSERT_TRUE(report) << code_of(report);
  std::vector<std::uint64_t> open;
  for (const util::JsonValue& value : *report->find("descriptors")->as_array()) open.push_back(*value.as_u64());
  EXPECT_EQ(open, (std::vector<std::uint64_t>{0, 1, 2}));
}

// A packaged owner that leaves a process behind in a session of its own,
// re-parented by a double fork: it is gone when the call returns, whether the
// owner ended by itself or for the time limit.
TEST_F(OwnerReportTest, NothingTheChildStartedOutlivesTheCall) {
  struct Case {
    const char* what;
    std::vector<std::string> plan;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"an owner that ends", {"descendants", "report {}"}, "OK"},
      {"an owner ended for the time limit",
       {"descendants", "never-end"},
       codes::OWNED_READONLY_BUILD_REPORT_TIMEOUT.text()},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(descendant_pid_file());
    std::filesystem::remove(pid_file());
    plan(c.plan);
    faults::reset();
    // The owner that never ends has started its descendant by the time it
    // says who it is; the time limit is then past at once.
    if (c.expected != "OK") {
      hooks::drive_clock(1000s);
      faults::before_call(FaultKind::child_query, 1, [&] {
        (void)stub_process_id();
        hooks::advance_clock(11s);
      });
    }
    EXPECT_EQ(code_of(run_report(kReportProductBuildOption)), c.expected) << c.what;
    expect_gone(descendant_pid_file(), c.what);
    hooks::hold_clock();
  }
}

// A library planted in the package folder, for each way the helper's own
// loader variables could reach it, or in a folder of the operator's whose
// link replaced the package folder after the hold: it never runs, it is never
// even opened, and the child runs in the folder held.
TEST_F(OwnerReportTest, ALibraryPlantedWhereTheOwnerRunsNeverLoads) {
  const std::string mark = host_root() + "/planted-code-ran";
  const std::string operator_folder = host_root() + "/c/operator";
  std::filesystem::create_directory(operator_folder);
  for (const std::string& folder : {host(kPackage), operator_folder}) {
    for (const char* name : {"libgcc_s.so.1", "libkestrane-planted.so"}) {
      std::filesystem::copy_file(KESTRANE_PLANTED_LIBRARY, folder + "/" + name);
    }
  }
  struct Case {
    const char* what;
    std::string variable;
    std::string value;
    bool swapped;  // the package folder moved away and a link to the operator's put in its place
  };
  const std::vector<Case> cases = {
      {"an empty first entry", "LD_LIBRARY_PATH", ":/usr/local/lib", false},
      {"an empty last entry", "LD_LIBRARY_PATH", "/usr/local/lib:", false},
      {"the working folder", "LD_LIBRARY_PATH", ".", false},
      {"a relative preload", "LD_PRELOAD", "./libkestrane-planted.so", false},
      {"the working folder, through a link", "LD_LIBRARY_PATH", ".", true},
      {"a relative preload, through a link", "LD_PRELOAD", "./libkestrane-planted.so", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(mark);
    plan({"environment"});
    if (c.swapped) {
      std::filesystem::rename(host(kPackage), host_root() + "/c/moved");
      std::filesystem::create_directory_symlink(operator_folder, host(kPackage));
    }
    const FolderWatch watch(host(kPackage));
    const ScopedVariables set({{c.variable, c.value}, {"KESTRANE_PLANTED_MARK", mark}});
    const auto report = run_report(kReportProductBuildOption);
    EXPECT_FALSE(std::filesystem::exists(mark));
    // Through the link nothing at all is read; in the package folder the stub reads its plan.
    std::vector<std::string> read = watch.names();
    if (!c.swapped) std::erase(read, "stub-owner-plan.txt");
    EXPECT_EQ(read, std::vector<std::string>());
    const std::string held = host_root() + (c.swapped ? "/c/moved" : "/c/package");
    EXPECT_TRUE(report) << code_of(report);
    if (report) {
      EXPECT_EQ(std::filesystem::path(text_of(*report->find("folder"))), std::filesystem::canonical(held));
    }
    if (c.swapped) {
      std::filesystem::remove(host(kPackage));
      std::filesystem::rename(host_root() + "/c/moved", host(kPackage));
    }
  }
}

// What glibc would load or run from the folder the owner runs in, were the
// helper's environment, or the search path it gives, to lead it there: the
// owner converts text, takes its locale from its environment and runs a
// program by its bare name, and nothing planted is ever opened or run.
TEST_F(OwnerReportTest, DataAndProgramsPlantedWhereTheOwnerRunsAreNeverRead) {
  const std::string mark = host_root() + "/planted-code-ran";
  planted_for_glibc::plant(host(kPackage), KESTRANE_PLANTED_LIBRARY);
  for (const auto& way : planted_for_glibc::ways()) {
    SCOPED_TRACE(way.what);
    std::filesystem::remove(mark);
    plan({way.step, "report {}"});
    std::vector<std::pair<std::string, std::optional<std::string>>> variables = {{"KESTRANE_PLANTED_MARK", mark}};
    for (const std::string& variable : way.variables) {
      variables.emplace_back(variable.substr(0, variable.find('=')), variable.substr(variable.find('=') + 1));
    }
    const ScopedVariables set(variables);
    const FolderWatches watches(planted_for_glibc::watched_folders(host(kPackage)));
    const auto report = run_report(kReportProductBuildOption);
    EXPECT_TRUE(report) << code_of(report);
    EXPECT_FALSE(std::filesystem::exists(mark));
    // The stub reads its plan, and nothing else, where it runs.
    EXPECT_EQ(watches.paths(), std::vector<std::string>{host(kPackage) + "/stub-owner-plan.txt"});
  }
}

TEST(FixedSearchPath, ReplacesEveryPathWhateverItsCaseAndNothingElse) {
  const std::vector<std::string> given = {"PATH=/usr/bin", "Path=x",  "pAtH=",        "PATHEXT=.exe",
                                          "XPATH=y",       "HOME=/h", "=C:=C:\\work", "path"};
  const std::vector<std::string> expected = {"PATH=C:\\Windows\\System32",
                                             "Path=C:\\Windows\\System32",
                                             "pAtH=C:\\Windows\\System32",
                                             "PATHEXT=.exe",
                                             "XPATH=y",
                                             "HOME=/h",
                                             "=C:=C:\\work",
                                             "path"};
  EXPECT_EQ(with_fixed_search_path(given), expected);
}

// Bytes that are no program start nothing, and the system's number for why
// stays with the code.
TEST_F(OwnerReportTest, AProgramThatCannotStartIsASpawnFailure) {
  const auto report = run_report(kReportProductBuildOption, kOwner, util::as_bytes("not a program"));
  ASSERT_EQ(code_of(report), codes::PRODUCT_BUILD_REPORT_SPAWN);
  EXPECT_TRUE(report.error().os_error.has_value());
}

// What runs is the bytes given, whatever the file at the path holds when the
// run starts: another program there, or none, never runs; and a script given
// as the bytes does not run either (an image is no file a shell can open).
TEST_F(OwnerReportTest, RunsTheBytesGivenAndNeverWhatTheFileAtThePathHolds) {
  const std::string marker = host(kPackage) + "/script-ran";
  const std::string script = "#!/bin/sh\ntouch '" + marker + "'\necho '{\"flavour\":\"script\"}'\n";
  plan({"report {\"flavour\":\"stub\"}"});

  std::filesystem::remove(host(kOwner));
  { std::ofstream(host(kOwner)) << script; }
  std::filesystem::permissions(host(kOwner), std::filesystem::perms::owner_all);
  for (const std::string_view path : {kOwner, std::string_view("C:\\package\\missing.exe")}) {
    const auto report = run_report(kReportProductBuildOption, path);
    ASSERT_TRUE(report) << code_of(report) << " " << path;
    EXPECT_EQ(*report->find("flavour")->as_string(), "stub") << path;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  std::filesystem::copy_file(KESTRANE_STUB_OWNER_PROGRAM, host(kOwner),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(code_of(run_report(kReportProductBuildOption, kOwner, util::as_bytes(script))),
            codes::PRODUCT_BUILD_REPORT_REFUSED);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(OwnerReportTest, FailedCallsGiveTheirCodesAndLeaveNoChild) {
  struct Case {
    FaultKind kind;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {FaultKind::child_start, codes::PRODUCT_BUILD_REPORT_SPAWN.text()},
      {FaultKind::child_query, codes::PRODUCT_BUILD_REPORT_WAIT.text()},
      {FaultKind::read, codes::PRODUCT_BUILD_REPORT_OUTPUT.text()},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(pid_file());
    faults::reset();
    int process_id = 0;
    // A failed read needs a child that has ended; for the others the child
    // runs on and has said who it is before the call fails.
    if (c.kind == FaultKind::read) {
      plan({"report {}"});
    } else {
      std::filesystem::remove(descendant_pid_file());
      plan({"descendants", "never-end"});
      faults::before_call(FaultKind::child_query, 1, [&] { process_id = stub_process_id(); });
    }
    faults::fail_call(c.kind, 1, platform::win_error::access_denied);
    EXPECT_EQ(code_of(run_report(kReportProductBuildOption)), c.expected) << platform::fault_kind_name(c.kind);
    if (process_id > 0) {
      EXPECT_TRUE(::kill(process_id, 0) != 0 && errno == ESRCH);
      expect_gone(descendant_pid_file(), std::string(platform::fault_kind_name(c.kind)));
    }
  }
}

// The limit runs on the driven clock: every 20 ms sleep moves it exactly, so
// the poll at exactly 10.000000000 s is seen, and still waits.
TEST_F(OwnerReportTest, ATenSecondLimitThatStillWaitsAtExactlyTenSeconds) {
  struct Case {
    std::chrono::nanoseconds jump;  // added before the second poll
    std::uint64_t polls;
  };
  const std::vector<Case> cases = {
      {0ns, 502},             // 0, 20 ms, ..., 10.000 s wait; 10.020 s ends it
      {10s - 20ms, 3},        // the second poll at exactly 10 s waits
      {10s - 20ms + 1ns, 2},  // one nanosecond more ends it there
  };
  for (const auto& c : cases) {
    std::filesystem::remove(pid_file());
    plan({"never-end"});
    faults::reset();
    hooks::drive_clock(1000s);
    int process_id = 0;
    faults::before_call(FaultKind::child_query, 1, [&] { process_id = stub_process_id(); });
    faults::before_call(FaultKind::child_query, 2, [&] { hooks::advance_clock(c.jump); });
    EXPECT_EQ(code_of(run_report(kReportProductBuildOption)), codes::OWNED_READONLY_BUILD_REPORT_TIMEOUT);
    EXPECT_EQ(faults::calls(FaultKind::child_query), c.polls) << c.jump.count();
    EXPECT_EQ(faults::calls(FaultKind::child_terminate), 1u);
    EXPECT_EQ(faults::calls(FaultKind::child_wait), 1u);
    // Ended and waited for: the process is gone, not even a zombie is left.
    ASSERT_GT(process_id, 0);
    EXPECT_TRUE(::kill(process_id, 0) != 0 && errno == ESRCH);
    hooks::release_clock();
  }
}

}  // namespace
}  // namespace kestrane::activation
