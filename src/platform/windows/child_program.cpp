#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform {
namespace backend {

// What a ChildProgram holds on Windows: the process's handle.
struct ChildObject {
  HANDLE process = nullptr;
};

}  // namespace backend

ChildProgram::ChildProgram() = default;
ChildProgram::ChildProgram(ChildProgram&& other) noexcept = default;
ChildProgram& ChildProgram::operator=(ChildProgram&& other) noexcept = default;
ChildProgram::~ChildProgram() = default;

namespace backend {

util::Result<StartedChild> start_child_program(const DrivePath&, const std::vector<std::string>&,
                                               const std::optional<DrivePath>&, const std::vector<std::string>&, bool) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<std::optional<std::uint32_t>> child_exit_code(ChildProgram&) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<void> terminate_child(ChildProgram&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<std::uint32_t> wait_for_child(ChildProgram&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<std::uint32_t> pipe_available(const FileHandle&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
std::vector<std::string> environment_entries() { return {}; }

}  // namespace backend
}  // namespace kestrane::platform
