#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "util/bytes.h"
#include "util/result.h"

// Child processes that run another program: its command line, its working
// folder and its whole environment given, standard input on the null device,
// standard output on a pipe whose reading end the starter keeps, and standard
// error on the null device or on a second such pipe. Paths are Windows path
// texts; failures carry the Windows error number. Every process a child
// starts, and every one those start, ends when the child ends, however it
// ends and however they detach (a job on Windows; on POSIX a PID namespace of
// the child's own, which takes the privilege the elevated helper has). On
// POSIX the environment given loses the variables by which glibc finds code
// or data to load, none of which Windows has, and its search path, the
// entry named PATH or, when it has none, PATH in another letter case,
// reaches the child as PATH, a Windows one naming its folders' host folders,
// since its text would name folders relative to the working folder there
// (posix/README.md); a Windows child gets the environment as given.
namespace kestrane::platform {

namespace backend {
struct ChildObject;
struct ChildAccess;
}  // namespace backend

// A started program. Dropping one that has not been seen to end terminates it
// and waits for it, so no child outlives its owner by accident.
class ChildProgram {
 public:
  ChildProgram();
  ChildProgram(ChildProgram&& other) noexcept;
  ChildProgram& operator=(ChildProgram&& other) noexcept;
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  ~ChildProgram();

 private:
  friend struct backend::ChildAccess;

  std::unique_ptr<backend::ChildObject> object_;
};

struct ChildProgramStart {
  std::string program;                   // the program file
  std::vector<std::string> arguments;    // after the program's own path
  std::string working_folder;            // must exist; empty: the starter's own
  std::vector<std::string> environment;  // "NAME=value", the child's whole environment
  bool capture_errors = false;           // standard error on a pipe of its own
  // The working folder as the starter holds it, when it does: the child then
  // starts in the folder held, whatever the path names by then (on Windows
  // the hold keeps the path naming it; on POSIX, where a hold stops no
  // rename, the child enters it through the handle).
  const FileHandle* working_folder_hold = nullptr;
  // The bytes the program file was read and verified to hold, when the
  // starter has them: what runs is then these bytes, or nothing. On POSIX
  // they run from a sealed in-memory copy, since a hold there is advisory and
  // the file can change between the check and the start; on Windows the file
  // runs, kept those bytes by the starter's holds on it and on every folder
  // above it. The program's path stays its first argument either way.
  std::optional<util::ByteView> verified_image = std::nullopt;
};

struct StartedChild {
  ChildProgram child;
  // The reading end of the child's standard output. `read` on it waits for
  // bytes and gives 0 once the writing end has closed and nothing is left.
  FileHandle output;
  // The reading end of its standard error, the same way, when it was
  // captured; not open otherwise.
  FileHandle errors;
};

// Starts the program. Nothing the starter holds, nor anything it was itself
// handed when it started, reaches the child but its three standard streams.
util::Result<StartedChild> start_child_program(const ChildProgramStart& start);

// Without waiting: the child's exit code once it has ended, none while it runs.
util::Result<std::optional<std::uint32_t>> child_exit_code(ChildProgram& child);

// Ends the child at once, whatever it is doing.
util::Result<void> terminate_child(ChildProgram& child);

// Waits for the child to end; its exit code.
util::Result<std::uint32_t> wait_for_child(ChildProgram& child);

// How many bytes wait in a pipe, without taking them and without waiting
// (PeekNamedPipe). Bytes still waiting are counted after the writing end has
// closed; once none are left that is broken_pipe.
util::Result<std::uint32_t> pipe_available(const FileHandle& pipe);

// This process's environment, one "NAME=value" text a variable, in the order
// the system keeps them.
std::vector<std::string> environment_entries();

// Whether an environment entry ("NAME=value") is the search path: named PATH
// in any letter case, as Windows reads names.
bool names_search_path(std::string_view entry);

}  // namespace kestrane::platform
