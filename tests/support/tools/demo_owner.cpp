#include "support/tools/demo_owner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "support/tools/spawned_program.h"

namespace kestrane::test_support {
namespace {

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::optional<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace

util::Result<DemoOwner, std::string> DemoOwner::start(const std::string& program,
                                                      const std::vector<std::string>& arguments,
                                                      const std::vector<std::string>& extra_environment) {
  auto input = make_pipe();
  auto output = make_pipe();
  if (!input || !output) return std::string("pipe2: ") + std::strerror(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input->first.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output->second.get(), STDOUT_FILENO);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = environment_with(extra_environment);
  const auto argv_pointers = pointers_to(argv);
  const auto environment_pointers = pointers_to(environment);
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv_pointers.data(), environment_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return "posix_spawn " + program + ": " + std::strerror(error);
  return DemoOwner(pid, std::move(input->second), std::move(output->first));
}

DemoOwner::~DemoOwner() {
  if (pid_ > 0) kill_now();
}

bool DemoOwner::send_line(std::string_view line) {
  const std::string bytes = std::string(line) + "\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(input_.get(), bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

std::optional<std::string> DemoOwner::next_line() {
  for (;;) {
    if (const auto end = unread_.find('\n'); end != std::string::npos) {
      std::string line = unread_.substr(0, end);
      unread_.erase(0, end + 1);
      return line;
    }
    std::array<char, 4096> buffer{};
    const ssize_t count = ::read(output_.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    unread_.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

int DemoOwner::finish() {
  input_.reset();
  const int code = wait_for_exit(pid_);
  pid_ = -1;
  return code;
}

void DemoOwner::kill_now() {
  ::kill(pid_, SIGKILL);
  static_cast<void>(wait_for_exit(pid_));
  pid_ = -1;
}

DemoRun run_owner_once(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProgramRun run = run_program(argv, environment_with(environment));
  return {run.exit_code, run.output};
}

}  // namespace kestrane::test_support
