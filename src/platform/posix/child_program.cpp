#include "platform/child_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/posix/child_environment.h"
#include "platform/posix/child_pid_namespace.h"
#include "platform/posix/child_start_pause.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/drive_mapping.h"
#include "platform/posix/object.h"
#include "platform/posix/pipe_peek.h"
#include "platform/posix/sealed_image.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {
namespace backend {

// What a ChildProgram holds on POSIX: the process, and its exit code once it
// has been reaped (a reaped process id may already name another process).
struct ChildObject {
  pid_t process_id = -1;
  std::optional<std::uint32_t> exit_code;
};

struct ChildAccess {
  static ChildObject& object(ChildProgram& child) { return *child.object_; }
  static ChildProgram adopt(pid_t process_id) {
    ChildProgram child;
    child.object_ = std::make_unique<ChildObject>(ChildObject{process_id, std::nullopt});
    return child;
  }
};

}  // namespace backend

namespace {

using backend::ChildObject;

// A program that ends by a signal reports 128 plus the signal's number, as a
// shell does; Windows has no signals, and a terminated program's code is the
// one its terminator chose.
std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
}

util::ErrorCode spawn_failure(int error_number) {
  errno = error_number;
  return posix::errno_failure(posix::ErrnoContext::object);
}

// Owns what posix_spawn takes, so every path out releases it.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  bool ready = false;
  SpawnSetup() { ready = ::posix_spawn_file_actions_init(&actions) == 0; }
  ~SpawnSetup() {
    if (ready) ::posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Reaps the child when it has ended; `wait` blocks until it has.
util::Result<std::optional<std::uint32_t>> reap(ChildObject& object, bool wait) {
  if (object.exit_code) return object.exit_code;
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(object.process_id, &status, wait ? 0 : WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return posix::errno_failure(posix::ErrnoContext::object);
  if (reaped == 0) return std::optional<std::uint32_t>();
  object.exit_code = exit_code_of(status);
  return object.exit_code;
}

// Both ends close at an exec; the child gets its copy of the writing end by
// dup2, and the starter's copy closes when the start returns.
struct Pipe {
  posix::Descriptor reading;
  posix::Descriptor writing;
};

util::Result<Pipe> open_pipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return posix::errno_failure(posix::ErrnoContext::object);
  return Pipe{posix::Descriptor(ends[0]), posix::Descriptor(ends[1])};
}

FileHandle reading_handle(Pipe pipe) {
  return backend::HandleAccess::adopt(backend::Object{std::move(pipe.reading), false});
}

// Where the child starts: the folder the starter holds, entered through its
// handle, since a hold here stops no rename and the path may name another
// folder by now; else the folder at the path; else the starter's own.
struct ChildFolder {
  const FileHandle* hold = nullptr;
  std::optional<posix::MappedPath> path;
};

// Closes, in the child, every descriptor above the standard three, the ones
// this process was given by whoever started it too; but `kept` (none when
// negative): the program image the exec opens, which stays until the exec
// and closes there, being close-on-exec. A close of a descriptor not open
// is no failure in the child.
int add_closes(posix_spawn_file_actions_t& actions, int kept) {
  if (kept < 0) return ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  for (int descriptor = STDERR_FILENO + 1; descriptor < kept; ++descriptor) {
    if (const int failed = ::posix_spawn_file_actions_addclose(&actions, descriptor); failed != 0) return failed;
  }
  return ::posix_spawn_file_actions_addclosefrom_np(&actions, kept + 1);
}

// The child's own descriptors 0, 1 and 2, its working folder, and nothing
// else but the image it runs (see add_closes): dup2 leaves the copy without
// close-on-exec. 0, or the error number of the action that could not be
// added.
int add_child_actions(SpawnSetup& setup, const Pipe& output, const std::optional<Pipe>& errors,
                      const ChildFolder& folder, int image) {
  int failed = ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (failed == 0) failed = ::posix_spawn_file_actions_adddup2(&setup.actions, output.writing.get(), STDOUT_FILENO);
  if (failed == 0) {
    failed = errors ? ::posix_spawn_file_actions_adddup2(&setup.actions, errors->writing.get(), STDERR_FILENO)
                    : ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (failed == 0 && folder.hold != nullptr) {
    failed = ::posix_spawn_file_actions_addfchdir_np(&setup.actions, posix::descriptor_of(*folder.hold));
  } else if (failed == 0 && folder.path) {
    failed = ::posix_spawn_file_actions_addchdir_np(&setup.actions, folder.path->host_path.c_str());
  }
  if (failed == 0) failed = add_closes(setup.actions, image);
  return failed;
}

std::vector<char*> text_pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProgram::ChildProgram() = default;
ChildProgram::ChildProgram(ChildProgram&& other) noexcept = default;
ChildProgram& ChildProgram::operator=(ChildProgram&& other) noexcept = default;
ChildProgram::~ChildProgram() {
  if (!object_ || object_->exit_code) return;
  ::kill(object_->process_id, SIGKILL);
  (void)reap(*object_, true);
}

namespace backend {

util::Result<StartedChild> start_child_program(const DrivePath& program, const std::vector<std::string>& arguments,
                                               const std::optional<DrivePath>& working_folder,
                                               const FileHandle* working_folder_hold,
                                               const std::vector<std::string>& environment, bool capture_errors,
                                               std::optional<util::ByteView> verified_image) {
  const auto host_program = posix::map_path(program);
  if (!host_program) return platform_error(win_error::invalid_name);
  ChildFolder folder{working_folder_hold, std::nullopt};
  if (working_folder) {
    folder.path = posix::map_path(*working_folder);
    if (!folder.path) return platform_error(win_error::invalid_name);
  }
  auto environment_texts = posix::child_environment(environment, posix::drives_root().value_or(""));
  if (!environment_texts) return environment_texts.error();

  auto output = open_pipe();
  if (!output) return output.error();
  std::optional<Pipe> errors;
  if (capture_errors) {
    auto opened = open_pipe();
    if (!opened) return opened.error();
    errors = std::move(*opened);
  }

  posix::pause_before_child_start();
  // Open until the spawn has returned, when the child has run its exec.
  std::optional<posix::Descriptor> image;
  std::string run_path = host_program->host_path;
  if (verified_image) {
    auto sealed = posix::sealed_program_image(*verified_image);
    if (!sealed) return sealed.error();
    image = std::move(*sealed);
    run_path = posix::image_exec_path(*image);
  }

  SpawnSetup setup;
  if (!setup.ready) return platform_error(win_error::not_enough_memory);
  if (const int failed = add_child_actions(setup, *output, errors, folder, image ? image->get() : -1); failed != 0) {
    return spawn_failure(failed);
  }

  std::vector<std::string> argument_texts{host_program->host_path};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  const auto argv = text_pointers(argument_texts);
  const auto envp = text_pointers(*environment_texts);
  auto pid_namespace = posix::ChildPidNamespace::prepare();
  if (!pid_namespace) return pid_namespace.error();
  pid_t process_id = -1;
  const int failed = ::posix_spawn(&process_id, run_path.c_str(), &setup.actions, nullptr, argv.data(), envp.data());
  const auto restored = pid_namespace->restore();
  if (failed != 0) return spawn_failure(failed);
  StartedChild started{ChildAccess::adopt(process_id), reading_handle(std::move(*output)), FileHandle()};
  // Refused, the child is ended and waited for as `started` goes.
  if (!restored) return restored.error();
  if (errors) started.errors = reading_handle(std::move(*errors));
  return started;
}

util::Result<std::optional<std::uint32_t>> child_exit_code(ChildProgram& child) {
  return reap(ChildAccess::object(child), false);
}

util::Result<void> terminate_child(ChildProgram& child) {
  ChildObject& object = ChildAccess::object(child);
  // Ending one that has already been reaped is refused, as for a process that has exited.
  if (object.exit_code) return platform_error(win_error::access_denied);
  if (::kill(object.process_id, SIGKILL) != 0) return posix::errno_failure(posix::ErrnoContext::object);
  return {};
}

util::Result<std::uint32_t> wait_for_child(ChildProgram& child) {
  const auto code = reap(ChildAccess::object(child), true);
  if (!code) return code.error();
  return **code;
}

util::Result<std::uint32_t> pipe_available(const FileHandle& pipe) {
  return posix::bytes_waiting_in_pipe(posix::descriptor_of(pipe));
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace backend
}  // namespace kestrane::platform
