/*
 * Runs kestrane-owner as a child process with pipes. start spawns it with the extended
 * environment; send_line and next_line talk over its standard input and output; finish or kill_now
 * reap it and set pid_ to -1, so the destructor kills only a child still unreaped. run_owner_once
 * instead runs the program to its end and returns its exit code and output.
 */
#include "support/tools/demo_owner.h"

#include <signal.h>

#include "support/tools/spawned_program.h"

namespace kestrane::test_support {

util::Result<DemoOwner, std::string> DemoOwner::start(const std::string& program,
                                                      const std::vector<std::string>& arguments,
                                                      const std::vector<std::string>& extra_environment) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto child = spawn_with_pipes(argv, environment_with(extra_environment));
  if (!child) return child.error();
  return DemoOwner(child->pid, std::move(child->input), std::move(child->output));
}

DemoOwner::~DemoOwner() {
  if (pid_ > 0) kill_now();
}

bool DemoOwner::send_line(std::string_view line) { return write_all(input_, std::string(line) + "\n"); }

std::optional<std::string> DemoOwner::next_line() { return next_line_of(output_, unread_); }

int DemoOwner::finish() {
  // Closing the input first gives the owner its end of input, so it can exit before the wait.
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
