/*
 * Front of the child-process calls: start_child_program reads the program and working-folder texts
 * as drive paths, then asks fault injection, then hands the parsed paths and the remaining start
 * fields to the backend. The query, terminate, wait and pipe calls only consult their own fault
 * kind before forwarding. names_search_path picks out the environment entry that sets the search
 * path.
 */
#include "platform/child_program.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/windows_numbers.h"
#include "util/text_forms.h"

namespace kestrane::platform {

util::Result<StartedChild> start_child_program(const ChildProgramStart& start) {
  const auto program = parse_drive_path(start.program);
  // Name checks come before fault injection, so a bad path reports invalid_name even while a fault
  // is injected.
  if (!program) return platform_error(win_error::invalid_name);
  std::optional<DrivePath> working_folder;
  // An empty working folder passes none, which the backend takes as the starter's own.
  if (!start.working_folder.empty()) {
    working_folder = parse_drive_path(start.working_folder);
    if (!working_folder) return platform_error(win_error::invalid_name);
  }
  if (const auto injected = detail::injected_failure(FaultKind::child_start)) return platform_error(*injected);
  return backend::start_child_program(*program, start.arguments, working_folder, start.working_folder_hold,
                                      start.environment, start.capture_errors, start.verified_image);
}

util::Result<std::optional<std::uint32_t>> child_exit_code(ChildProgram& child) {
  if (const auto injected = detail::injected_failure(FaultKind::child_query)) return platform_error(*injected);
  return backend::child_exit_code(child);
}

util::Result<void> terminate_child(ChildProgram& child) {
  if (const auto injected = detail::injected_failure(FaultKind::child_terminate)) return platform_error(*injected);
  return backend::terminate_child(child);
}

util::Result<std::uint32_t> wait_for_child(ChildProgram& child) {
  if (const auto injected = detail::injected_failure(FaultKind::child_wait)) return platform_error(*injected);
  return backend::wait_for_child(child);
}

util::Result<std::uint32_t> pipe_available(const FileHandle& pipe) {
  if (const auto injected = detail::injected_failure(FaultKind::pipe_peek)) return platform_error(*injected);
  return backend::pipe_available(pipe);
}

std::vector<std::string> environment_entries() { return backend::environment_entries(); }

bool names_search_path(std::string_view entry) {
  // The name ends at the first "=" (entries such as "=C:=C:\x", which keep a
  // drive's folder, have an empty name).
  if (entry.find('=') != 4) return false;
  return util::equal_ignoring_ascii_case(entry.substr(0, 4), "path");
}

}  // namespace kestrane::platform
