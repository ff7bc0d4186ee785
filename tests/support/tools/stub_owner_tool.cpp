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
//   environment         prints {"arguments":[...],"folder":...,"path":...}: what it was
//                       started with, its working folder and its PATH
//
// A plan it cannot read ends it with 99.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kBadPlan = 99;

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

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
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += (i > 1 ? "," : "") + json_string(argv[i]);
  std::vector<char> folder(4096);
  const char* folder_text = ::getcwd(folder.data(), folder.size());
  const char* path = std::getenv("PATH");
  return "{\"arguments\":[" + arguments + "],\"folder\":" + json_string(folder_text ? folder_text : "") +
         ",\"path\":" + (path ? json_string(path) : std::string("null")) + "}\n";
}

bool touch(const std::string& name) {
  const struct timespec long_past = {.tv_sec = 1'000'000'000, .tv_nsec = 0};
  const std::array<struct timespec, 2> times = {long_past, long_past};
  return ::utimensat(AT_FDCWD, name.c_str(), times.data(), 0) == 0;
}

[[noreturn]] void never_end() {
  std::ofstream("stub-owner.pid") << ::getpid() << "\n";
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
    } else {
      return kBadPlan;
    }
  }
  if (plan.empty()) return kBadPlan;
  std::cout.flush();
  return exit_code;
}
