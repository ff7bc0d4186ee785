#include "platform/child_program.h"

#include <utility>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/command_line.h"
#include "platform/windows/inherited_handles.h"
#include "platform/windows/last_error.h"
#include "platform/windows/object.h"
#include "platform/windows/pipe_peek.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {
namespace backend {

// What a ChildProgram holds on Windows: the process, the job it runs in, and
// its exit code once it has been seen to end. The job ends the child, and
// whatever it started, when its last handle closes: with this object, or
// with the starter however it ends, killed included.
struct ChildObject {
  Object job;
  HANDLE process = nullptr;
  std::optional<std::uint32_t> exit_code;

  ChildObject(Object started_job, HANDLE started) : job(std::move(started_job)), process(started) {}
  ChildObject(const ChildObject&) = delete;
  ChildObject& operator=(const ChildObject&) = delete;
  ~ChildObject() { ::CloseHandle(process); }
};

struct ChildAccess {
  static ChildObject& object(ChildProgram& child) { return *child.object_; }
  static ChildProgram adopt(Object job, HANDLE process) {
    ChildProgram child;
    child.object_ = std::make_unique<ChildObject>(std::move(job), process);
    return child;
  }
};

}  // namespace backend

namespace {

using backend::ChildObject;
using backend::Object;

// The exit code of a child this program ends: a failure, and not the code
// either program gives for a refusal.
constexpr UINT kTerminatedExitCode = 1;
// The prefix of the extended path form, which a command line and a working
// folder do not take.
constexpr std::size_t kExtendedPrefixUnits = 4;

// The longest path the system takes in the plain form, MAX_PATH units with
// the end of the text: a program's path, and a working folder with its
// closing backslash, which the system keeps for the child in a buffer of
// MAX_PATH units and refuses (or worse) when longer.
constexpr std::size_t kLongestPlainPathUnits = MAX_PATH - 1;

// The error dialogs a child starts without, in the error mode it inherits
// from its starter: the system's message box for a critical error (a DLL or
// an import the loader cannot find, a drive with no medium), which the child
// meets before its first instruction, and the error reporting of an exception
// nothing handles. Either keeps the child until someone closes the dialog.
constexpr UINT kNoErrorDialogs = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;

// The plain form `X:\a\b` of a path, for what the child reads as text.
std::optional<std::wstring> plain_path(const DrivePath& path) {
  auto extended = windows::wide_path(path);
  if (!extended) return std::nullopt;
  return extended->substr(kExtendedPrefixUnits);
}

// The path the program is started by, which the system hands the child as its
// own: the plain form wherever it fits, since a program may refuse the
// extended one, which only a path beyond the plain form's limit needs.
std::optional<std::wstring> program_name(const DrivePath& path) {
  auto plain = plain_path(path);
  if (plain && plain->size() > kLongestPlainPathUnits) return windows::wide_path(path);
  return plain;
}

// Waits up to `timeout_ms` for the child to end; its exit code once it has.
util::Result<std::optional<std::uint32_t>> seen_end(ChildObject& object, DWORD timeout_ms) {
  if (object.exit_code) return object.exit_code;
  const DWORD waited = ::WaitForSingleObject(object.process, timeout_ms);
  if (waited == WAIT_TIMEOUT) return std::optional<std::uint32_t>();
  if (waited != WAIT_OBJECT_0) return windows::last_error_failure();
  // Asked only once the process has ended: a running one reports STILL_ACTIVE,
  // which is also a code a program may end with.
  DWORD code = 0;
  if (!::GetExitCodeProcess(object.process, &code)) return windows::last_error_failure();
  object.exit_code = code;
  return object.exit_code;
}

// A pipe whose writing end the child inherits and whose reading end stays here.
struct Pipe {
  Object reading;
  Object writing;
};

util::Result<Pipe> open_pipe() {
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  // Neither end is inheritable as made; the writing end becomes so alone.
  if (!::CreatePipe(&reading, &writing, nullptr, 0)) return windows::last_error_failure();
  Pipe pipe{Object(reading), Object(writing)};
  if (!::SetHandleInformation(writing, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return windows::last_error_failure();
  return pipe;
}

// The null device, inheritable, for a standard stream the child is not given.
util::Result<Object> open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE device =
      ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return windows::last_error_failure();
  return Object(device);
}

// The child's three standard streams, as the starter holds them until the start.
struct ChildStreams {
  Object input;
  Pipe output;
  std::optional<Pipe> errors;
  Object null_errors;

  HANDLE error_handle() const { return errors ? errors->writing.handle : null_errors.handle; }
};

util::Result<ChildStreams> open_streams(bool capture_errors) {
  auto input = open_null_device(GENERIC_READ);
  if (!input) return input.error();
  auto output = open_pipe();
  if (!output) return output.error();
  ChildStreams streams{std::move(*input), std::move(*output), std::nullopt, Object()};
  if (capture_errors) {
    auto errors = open_pipe();
    if (!errors) return errors.error();
    streams.errors = std::move(*errors);
  } else {
    auto null_errors = open_null_device(GENERIC_WRITE);
    if (!null_errors) return null_errors.error();
    streams.null_errors = std::move(*null_errors);
  }
  return streams;
}

// What CreateProcessW reads, each as the call wants it.
struct LaunchTexts {
  std::wstring program;
  std::wstring command_line;
  std::wstring environment;
  std::optional<std::wstring> working_folder;
};

util::Result<LaunchTexts> launch_texts(const DrivePath& program, const std::vector<std::string>& arguments,
                                       const std::optional<DrivePath>& working_folder,
                                       const std::vector<std::string>& environment) {
  const auto program_path = program_name(program);
  const auto shown_path = plain_path(program);
  if (!program_path || !shown_path) return platform_error(ERROR_INVALID_NAME);
  auto line = windows::command_line(*shown_path, arguments);
  auto block = windows::environment_block(environment);
  if (!line || !block) return platform_error(ERROR_INVALID_PARAMETER);
  LaunchTexts texts{*program_path, std::move(*line), std::move(*block), std::nullopt};
  if (working_folder) {
    texts.working_folder = plain_path(*working_folder);
    if (!texts.working_folder) return platform_error(ERROR_INVALID_NAME);
    if (texts.working_folder->back() != L'\\') texts.working_folder->push_back(L'\\');
    // Refused before anything starts, with the system's own number for it.
    if (texts.working_folder->size() > kLongestPlainPathUnits) return platform_error(win_error::filename_too_long);
  }
  return texts;
}

// A job that ends every process in it once its last handle closes, and ends
// one at once on an exception nothing in it handles, with that exception's
// code, where the system would otherwise hand it to error reporting.
util::Result<Object> open_job() {
  Object job(::CreateJobObjectW(nullptr, nullptr));
  if (job.handle == nullptr) return windows::last_error_failure();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!::SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return windows::last_error_failure();
  }
  return job;
}

// The child joins its job before it runs a single instruction, so nothing it
// starts can escape the job either.
util::Result<void> run_in_job(const Object& job, const PROCESS_INFORMATION& started) {
  if (!::AssignProcessToJobObject(job.handle, started.hProcess) || ::ResumeThread(started.hThread) == DWORD(-1)) {
    const auto failure = windows::last_error_failure();
    ::TerminateProcess(started.hProcess, kTerminatedExitCode);
    return failure;
  }
  return {};
}

util::Result<HANDLE> create_process(LaunchTexts& texts, const ChildStreams& streams, const Object& job) {
  windows::InheritedHandles inherited;
  const HANDLE output = streams.output.writing.handle;
  if (auto named = inherited.name({streams.input.handle, output, streams.error_handle()}); !named) {
    return named.error();
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.input.handle;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = streams.error_handle();
  startup.lpAttributeList = inherited.list();
  // No console at all, neither a window nor a console host process (which
  // could hold the output pipe past the child's end): the child talks only
  // through its pipes.
  constexpr DWORD flags =
      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_SUSPENDED;
  // The error mode is the process's own, so the starter keeps it too: a
  // program that starts children should end, not wait on a dialog, when it
  // fails. Only ever added to, so two starts at once set the same.
  ::SetErrorMode(::GetErrorMode() | kNoErrorDialogs);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(texts.program.c_str(), texts.command_line.data(), nullptr, nullptr, TRUE, flags,
                        texts.environment.data(), texts.working_folder ? texts.working_folder->c_str() : nullptr,
                        &startup.StartupInfo, &started)) {
    return windows::last_error_failure();
  }
  const Object thread(started.hThread);
  Object process(started.hProcess);
  if (auto running = run_in_job(job, started); !running) return running.error();
  return std::exchange(process.handle, nullptr);
}

}  // namespace

ChildProgram::ChildProgram() = default;
ChildProgram::ChildProgram(ChildProgram&& other) noexcept = default;
ChildProgram& ChildProgram::operator=(ChildProgram&& other) noexcept = default;
ChildProgram::~ChildProgram() {
  if (!object_ || object_->exit_code) return;
  ::TerminateProcess(object_->process, kTerminatedExitCode);
  ::WaitForSingleObject(object_->process, INFINITE);
}

namespace backend {

// The file itself runs: a verified image is kept what the file holds by the
// starter's holds, which no rename, delete or write gets past; a held working
// folder is entered by its path, which the hold keeps naming it.
util::Result<StartedChild> start_child_program(const DrivePath& program, const std::vector<std::string>& arguments,
                                               const std::optional<DrivePath>& working_folder,
                                               const FileHandle* /*working_folder_hold*/,
                                               const std::vector<std::string>& environment, bool capture_errors,
                                               std::optional<util::ByteView> /*verified_image*/) {
  auto texts = launch_texts(program, arguments, working_folder, environment);
  if (!texts) return texts.error();
  auto streams = open_streams(capture_errors);
  if (!streams) return streams.error();
  auto job = open_job();
  if (!job) return job.error();
  const auto process = create_process(*texts, *streams, *job);
  if (!process) return process.error();
  // The child's ends close here as `streams` goes: once the child has ended,
  // nothing else holds a writing end, and a read sees the end of its output.
  StartedChild started{ChildAccess::adopt(std::move(*job), *process),
                       HandleAccess::adopt(std::move(streams->output.reading)), FileHandle()};
  if (streams->errors) started.errors = HandleAccess::adopt(std::move(streams->errors->reading));
  return started;
}

util::Result<std::optional<std::uint32_t>> child_exit_code(ChildProgram& child) {
  return seen_end(ChildAccess::object(child), 0);
}

util::Result<void> terminate_child(ChildProgram& child) {
  // A process that has ended refuses it (access_denied), whether or not its end was seen here.
  if (!::TerminateProcess(ChildAccess::object(child).process, kTerminatedExitCode)) {
    return windows::last_error_failure();
  }
  return {};
}

util::Result<std::uint32_t> wait_for_child(ChildProgram& child) {
  const auto code = seen_end(ChildAccess::object(child), INFINITE);
  if (!code) return code.error();
  return **code;
}

util::Result<std::uint32_t> pipe_available(const FileHandle& pipe) {
  return windows::bytes_waiting_in_pipe(windows::handle_of(pipe));
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  wchar_t* const block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    // An entry that is no text (an unpaired surrogate) cannot be handed on as one.
    if (auto utf8 = windows::utf8_from_wide(text)) entries.push_back(std::move(*utf8));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace backend
}  // namespace kestrane::platform
