#pragma once

#ifdef KESTRANE_TEST_HOOKS

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/bytes.h"

// Test-only tools that reach past the Windows semantics of the seam to build
// the situations tests need. Not compiled into release builds. Paths are
// Windows path texts unless a name says "host".
namespace kestrane::platform::test_hooks {

// A new empty folder in the host's temporary folder; its host path.
std::string make_host_temp_directory();
// Removes a host folder and everything in it, without following links.
void remove_host_tree(const std::string& host_path);
// Points the drive letters at `host_root` (inherited by child processes), or
// back at the built-in root when none.
void set_drives_root(const std::optional<std::string>& host_root);
// The root that set_drives_root set last, if any.
std::optional<std::string> drives_root_setting();
// Makes the folder of drive `letter` under the drives root in force.
void create_drive_folder(char letter);
// The host path that a Windows path maps to, or none.
std::optional<std::string> host_path_of(std::string_view path);

void create_symbolic_link(std::string_view link_path, std::string_view target_path);
void create_hard_link(std::string_view existing_path, std::string_view new_path);
// A named pipe, which nothing on a Windows drive resembles.
void create_fifo(std::string_view path);
void set_mode_bits(std::string_view path, std::uint32_t mode);
// Sets this process's umask and returns the one it replaces.
std::uint32_t set_process_umask(std::uint32_t mask);
void set_last_write_time(std::string_view path, std::uint64_t windows_file_time);
void set_extended_attribute(std::string_view path, const std::string& name, util::ByteView value);
// Appends without taking or honouring any share mode, as an outside writer could.
void append_ignoring_share_mode(std::string_view path, util::ByteView bytes);
// Mounts a fresh empty file system on `path` in a mount namespace private to
// this process; false when the system does not allow it. Call it in a child.
bool mount_scratch_filesystem(std::string_view path);

// Runs `action`, in this process, right after each file or folder that a
// folder rename held while it moved them is let go again; none stops it.
void after_each_move_let_go(std::function<void()> action);

// From now on object_security reports `owner_sid` and `dacl` (none: a NULL
// DACL) for the object at `path`, until clear_object_security.
void set_object_security(std::string_view path, const std::string& owner_sid, const std::optional<util::Bytes>& dacl);
void clear_object_security();

// Child processes of a test. A child runs this same program again, started by
// spawn/exec and never by a bare fork: a forked copy would keep every share
// lock of its parent (a lock belongs to the open file description, which fork
// shares) and carry on with its parent's state. What the child runs is a
// registered child body, chosen by the parent, with text arguments; its exit
// code is the body's value (255 when the body threw).
using ChildBody = int (*)(const std::vector<std::string>& arguments);

// Registers `body` under `name` at start-up (see KESTRANE_CHILD_BODY in
// tests/support/child_bodies.h); a name registered twice stops the program.
bool register_child_body(std::string_view name, ChildBody body);

// Called first thing in main: when this process was started as a child, runs
// its body and returns the exit code; none for an ordinary start.
std::optional<int> run_child_body_if_asked(int argc, char** argv);

// A running child; dropping one that was not waited for kills it and reaps it.
// A child ends with its parent, so that nothing a test started outlives it.
class ChildProcess {
 public:
  explicit ChildProcess(int process_id) : process_id_(process_id) {}
  ChildProcess(ChildProcess&& other) noexcept
      : process_id_(std::exchange(other.process_id_, -1)), exit_code_(other.exit_code_) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Whether the child still runs, without waiting; one that has ended is
  // reaped, and wait() then gives its exit code at once.
  bool running();
  // Waits for the child to end: its exit code, or -1 when it did not exit normally.
  int wait();

 private:
  int process_id_;
  std::optional<int> exit_code_;
};

// Starts a child running `body` with `arguments`; `body` must be registered.
ChildProcess start_child_process(ChildBody body, const std::vector<std::string>& arguments = {});

struct ChildRun {
  ChildBody body = nullptr;
  std::vector<std::string> arguments;
};

// Runs one child to its end: its exit code.
int run_in_child_process(ChildBody body, const std::vector<std::string>& arguments = {});
// Runs each child at once, side by side, and returns their exit codes in order.
// The children must not await each other: a child cannot watch a sibling, so
// one would wait for ever on another that ended early. Where children must
// meet, the parent starts them and runs the meeting, watching each.
std::vector<int> run_in_child_processes(const std::vector<ChildRun>& runs);

}  // namespace kestrane::platform::test_hooks

#endif
