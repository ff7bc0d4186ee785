// A stand-in for the owner program, for the tests that run it as a child the
// way the activation helper runs the packaged one. Its arguments say what it
// does; run with nothing but a report option (as the helper runs it), it takes
// them from "stub-owner-plan.txt" in the folder of its own program file (its
// working folder when it runs from a copy in memory), one a line:
//
//   report <text>       prints <text> and a line feed
//   bytes <n>           prints exactly <n> bytes: a JSON string and a line feed
//   errors <n>          writes <n> bytes to standard error
//   silent              prints nothing
//   exit <code>         exits with <code> once the rest is done (0 otherwise)
//   touch <name>        sets the last write time of <name> in its working folder
//                       to a fixed instant long past, as an outside writer could
//   never-end           writes its process id to "stub-owner.pid", then waits forever
//   descendants         starts a process in a session of its own that starts another
//                       and ends, so that the other is re-parented; waits until that
//                       one has written its process id to "stub-descendant.pid"
//                       (the steps spawn-lingering and linger of those two)
//   environment         prints {"arguments":[...],"environment":[...],"folder":...,
//                       "path":...}: what it was started with, its whole environment,
//                       its working folder and its PATH (null when it has none), each
//                       text as the hex of its bytes, which an environment may hold
//                       any of but NUL (an exported shell function's line feeds, bytes
//                       that are not UTF-8)
//   descriptors         prints {"descriptors":[...]}: the descriptors it has open
//   iconv <charset>     opens a conversion from UTF-8 to <charset> (iconv_open), as a
//                       program converting text does, and goes on whether it opened or not
//   locale              takes its locale from its environment (setlocale(LC_ALL, ""))
//   run <name>          runs <name> through the shell (system), found on the search path
//                       when it names no folder, and goes on whatever came of it
//
// Process ids are written as /proc names them, which is the starter's view
// when the stub runs in a PID namespace of its own.
//
// A plan it cannot read ends it with 99.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/bytes.h"
#include "util/hex.h"
#include "util/json_value.h"
#include "util/json_writer.h"

namespace {

namespace util = kestrane::util;

constexpr int kBadPlan = 99;

util::JsonValue hex_of(std::string_view text) { return util::encode_hex_lower(util::as_bytes(text)); }

// Run from a copy in memory, as the helper runs a packaged owner, the program
// has no folder of its own: the helper starts it in its package's folder.
std::string own_folder() {
  std::vector<char> path(4096);
  const ssize_t size = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (size <= 0) return ".";
  const std::string program(path.data(), static_cast<std::size_t>(size));
  if (program.starts_with("/memfd:")) return ".";
  return program.substr(0, program.rfind('/'));
}

std::vector<std::string> plan_from_file() {
  std::vector<std::string> plan;
  std::ifstream file(own_folder() + "/stub-owner-plan.txt");
  for (std::string line; std::getline(file, line);) plan.push_back(line);
  return plan;
}

std::string environment_report(int argc, char** argv) {
  util::JsonArray arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(hex_of(argv[i]));
  util::JsonArray variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.push_back(hex_of(*entry));
  std::vector<char> folder(4096);
  const char* folder_text = ::getcwd(folder.data(), folder.size());
  const char* path = std::getenv("PATH");
  util::JsonObject report;
  report.insert_or_assign("arguments", std::move(arguments));
  report.insert_or_assign("environment", std::move(variables));
  report.insert_or_assign("folder", hex_of(folder_text ? folder_text : ""));
  report.insert_or_assign("path", path ? hex_of(path) : util::JsonValue());
  const util::Bytes document = util::serialize_json_value_bytes(std::move(report));
  return std::string(document.begin(), document.end()) + "\n";
}

std::string descriptors_report() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return "";
  std::string open;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == ::dirfd(listing)) continue;
    open += (open.empty() ? "" : ",") + name;
  }
  ::closedir(listing);
  return "{\"descriptors\":[" + open + "]}\n";
}

// This process's id as /proc names it.
std::string outer_process_id() {
  std::array<char, 32> text{};
  const ssize_t size = ::readlink("/proc/self", text.data(), text.size() - 1);
  return size > 0 ? std::string(text.data(), static_cast<std::size_t>(size)) : "0";
}

// This program again, with `plan` as its steps, its standard streams on the
// null device; with `session`, in a session of its own. Its process id, or -1.
pid_t start_again(const std::vector<std::string>& plan, bool session) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
  }
  if (session) ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> words{"kestrane-stub-owner"};
  words.insert(words.end(), plan.begin(), plan.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t started = -1;
  if (::posix_spawn(&started, "/proc/self/exe", &actions, &attributes, argv.data(), environ) != 0) started = -1;
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return started;
}

// A grandchild whose parent has ended and whose session is its own: what a
// daemon leaves, detached from this process every way but the namespace. It
// is awaited as long as its start takes; the runner's own time limit ends a
// wait that never would.
bool start_descendants() {
  const pid_t detaching = start_again({"spawn-lingering", "silent"}, true);
  int status = 0;
  if (detaching < 0 || ::waitpid(detaching, &status, 0) != detaching || status != 0) return false;
  while (std::ifstream("stub-descendant.pid").peek() == EOF) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

[[noreturn]] void linger() {
  {
    std::ofstream file("stub-descendant.pid.new");
    file << outer_process_id() << "\n";
  }
  std::rename("stub-descendant.pid.new", "stub-descendant.pid");
  for (;;) ::pause();
}

bool touch(const std::string& name) {
  const struct timespec long_past = {.tv_sec = 1'000'000'000, .tv_nsec = 0};
  const std::array<struct timespec, 2> times = {long_past, long_past};
  return ::utimensat(AT_FDCWD, name.c_str(), times.data(), 0) == 0;
}

void open_conversion(const std::string& charset) {
  const iconv_t conversion = ::iconv_open(charset.c_str(), "UTF-8");
  if (conversion != reinterpret_cast<iconv_t>(-1)) ::iconv_close(conversion);
}

[[noreturn]] void never_end() {
  std::ofstream("stub-owner.pid") << outer_process_id() << "\n";
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> plan(argv + 1, argv + argc);
  if (plan.size() <= 1) plan = plan_from_file();
  int exit_code = 0;
  for (const std::string& step : plan) {
    const auto blank = step.find(' ');
    const std::string word = step.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : step.substr(blank + 1);
    if (word == "report") {
      std::cout << rest << "\n";
    } else if (word == "bytes") {
      const std::size_t total = std::stoul(rest);
      if (total < 3) return kBadPlan;
      std::cout << '"' << std::string(total - 3, 'a') << "\"\n";
    } else if (word == "errors") {
      std::cerr << std::string(std::stoul(rest), 'e');
    } else if (word == "silent") {
    } else if (word == "exit") {
      exit_code = std::stoi(rest);
    } else if (word == "touch") {
      if (!touch(rest)) return kBadPlan;
    } else if (word == "never-end") {
      std::cout.flush();
      never_end();
    } else if (word == "environment") {
      std::cout << environment_report(argc, argv);
    } else if (word == "descriptors") {
      std::cout << descriptors_report();
    } else if (word == "iconv") {
      open_conversion(rest);
    } else if (word == "locale") {
      std::setlocale(LC_ALL, "");
    } else if (word == "run") {
      std::cout.flush();
      [[maybe_unused]] const int status = std::system(rest.c_str());
    } else if (word == "descendants") {
      if (!start_descendants()) return kBadPlan;
    } else if (word == "spawn-lingering") {
      if (start_again({"linger", "silent"}, false) < 0) return kBadPlan;
    } else if (word == "linger") {
      linger();
    } else {
      return kBadPlan;
    }
  }
  if (plan.empty()) return kBadPlan;
  std::cout.flush();
  return exit_code;
}
