#pragma once

// A Windows test program started as a child of its own tests, to see from
// inside what a started program is given, or to act as another process.
// Started with kChildMarker and a mode, it does only that mode's work, before
// main, and ends with its exit code. Texts it prints are UTF-8, each followed
// by a zero byte.

#include "platform/windows/win32.h"
// After windows.h, which it builds on.
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_program.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/library_loading.h"
#include "platform/program_arguments.h"
#include "platform/program_path.h"
#include "platform/random.h"

namespace kestrane::test_support::windows_child {

inline constexpr std::string_view kChildMarker = "--kestrane-test-child";

inline std::string utf8_of(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

inline bool write_all(DWORD stream, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(stream);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

inline bool print_text(std::wstring_view text) { return write_all(STD_OUTPUT_HANDLE, utf8_of(text) + '\0'); }

inline int print_arguments(std::span<wchar_t*> arguments) {
  for (const wchar_t* argument : arguments) {
    if (!print_text(argument)) return 1;
  }
  return 0;
}

// The arguments after the mode, as the seam gives them to a program's main.
inline int print_program_arguments() {
  const auto arguments = platform::program_arguments(0, nullptr);
  if (!arguments || arguments->size() < 2) return 1;
  for (auto argument = arguments->begin() + 2; argument != arguments->end(); ++argument) {
    if (!write_all(STD_OUTPUT_HANDLE, *argument + '\0')) return 1;
  }
  return 0;
}

inline int print_environment() {
  wchar_t* const block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wstring_view(entry).size() + 1) {
    if (!print_text(entry)) return 1;
  }
  ::FreeEnvironmentStringsW(block);
  return 0;
}

inline int print_folder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH + 1, folder);
  return length > 0 && print_text(std::wstring_view(folder, length)) ? 0 : 1;
}

// What each standard handle is: a pipe, a character device (the null device), other.
inline int print_stream_kinds() {
  for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const DWORD type = ::GetFileType(::GetStdHandle(stream));
    const wchar_t* kind = type == FILE_TYPE_PIPE ? L"pipe" : type == FILE_TYPE_CHAR ? L"device" : L"other";
    if (!print_text(kind)) return 1;
  }
  return 0;
}

// The seam's own path of this program, as the programs read theirs.
inline int print_own_path() {
  const auto own = platform::program_path();
  return own && write_all(STD_OUTPUT_HANDLE, *own + '\0') ? 0 : 1;
}

inline int print_error_mode() { return print_text(std::to_wstring(::GetErrorMode())) ? 0 : 1; }

// An exception nothing handles, as a fault in the program would raise.
inline int crash() {
  ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return 1;
}

// What both programs do before they draw an execution id or a nonce: restrict
// where DLLs load from, then draw from the system's random source.
inline int draw_random() {
  std::uint8_t drawn[32] = {};
  return platform::restrict_library_loading() && platform::random_bytes(drawn).ok() ? 0 : 1;
}

// Makes the activation context of the manifest file `manifest` the one in
// force, as a part of a process may; none of its DLLs is loaded yet.
inline bool activate_context_of(const wchar_t* manifest) {
  ACTCTXW context{};
  context.cbSize = sizeof context;
  context.lpSource = manifest;
  const HANDLE made = ::CreateActCtxW(&context);
  ULONG_PTR cookie = 0;
  return made != INVALID_HANDLE_VALUE && ::ActivateActCtx(made, &cookie);
}

// Loads bcrypt.dll by its bare name from the system folder only, as the
// random source once did; a load that still finds the planted DLL shows an
// activation context in force (one made by the program, or that of a
// manifest file read beside it) redirects the name.
inline int load_bcrypt_by_name() {
  return ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr ? 0 : 1;
}

inline int print_repeated(const wchar_t* count) {
  const std::string bytes(std::wcstoul(count, nullptr, 10), 'x');
  return write_all(STD_OUTPUT_HANDLE, bytes) ? 0 : 1;
}

inline int complain() {
  return write_all(STD_OUTPUT_HANDLE, "out") && write_all(STD_ERROR_HANDLE, "complaint") ? 0 : 1;
}

// Another process moving or deleting a folder, through this system's own
// rename and the system's own removal: the Windows error, 0 when it went ahead.
inline int rename_folder(const wchar_t* from, const wchar_t* to) {
  const auto renamed = platform::rename_no_replace(utf8_of(from), utf8_of(to));
  return renamed ? 0 : static_cast<int>(renamed.error().os_error.value_or(1));
}

inline int remove_folder(const wchar_t* folder) {
  return ::RemoveDirectoryW(folder) ? 0 : static_cast<int>(::GetLastError());
}

// This program, started as a child with `mode` and `arguments`.
inline platform::ChildProgramStart child_start(std::string_view mode, std::vector<std::string> arguments = {}) {
  const auto own = platform::program_path();
  arguments.insert(arguments.begin(), {std::string(kChildMarker), std::string(mode)});
  return {own ? *own : std::string(), std::move(arguments), "", platform::environment_entries()};
}

// How a run of this program as a child ended: its exit code, or, when it
// gave none, which call of the seam failed and with what, so that a child
// that never ran is told apart from one whose answer was a refusal. Equal to
// an exit code only when it ended with that code.
struct ChildAnswer {
  std::optional<std::uint32_t> exit_code;
  std::string failure;  // "<call> failed: <code>, Windows error <n>" when there is no exit code

  bool operator==(std::uint32_t code) const { return exit_code == code; }
  friend std::ostream& operator<<(std::ostream& out, const ChildAnswer& answer) {
    if (answer.exit_code) return out << "exit code " << *answer.exit_code;
    return out << "no exit code: " << answer.failure;
  }
};

inline ChildAnswer failed_call(std::string_view call, const util::ErrorCode& error) {
  std::string text = std::string(call) + " failed: " + std::string(error.code.text());
  if (error.os_error) text += ", Windows error " + std::to_string(*error.os_error);
  return {std::nullopt, std::move(text)};
}

// This program run as a child with `mode` and `arguments`, to its end.
inline ChildAnswer run_child(std::string_view mode, std::vector<std::string> arguments) {
  auto started = platform::start_child_program(child_start(mode, std::move(arguments)));
  if (!started) return failed_call("start_child_program", started.error());
  const auto code = platform::wait_for_child(started->child);
  if (!code) return failed_call("wait_for_child", code.error());
  return {*code, {}};
}

// What another process is answered when it renames or deletes `folder`.
inline ChildAnswer rename_elsewhere(const std::string& folder) {
  return run_child("rename_folder", {folder, folder + "-moved"});
}
inline ChildAnswer remove_elsewhere(const std::string& folder) { return run_child("remove_folder", {folder}); }

inline int print_id_then_wait() {
  if (!print_text(std::to_wstring(::GetCurrentProcessId()))) return 1;
  ::Sleep(INFINITE);
  return 1;
}

// Starts this program again, waiting for ever, hands on what it printed (its
// process id), and waits for ever itself.
inline int start_then_wait() {
  auto started = platform::start_child_program(child_start("print_id_then_wait"));
  if (!started) return 1;
  std::string text;
  std::uint8_t byte = 0;
  while (text.empty() || text.back() != '\0') {
    const auto count = platform::read(started->output, std::span<std::uint8_t>(&byte, 1));
    if (!count || *count == 0) return 1;
    text.push_back(static_cast<char>(byte));
  }
  if (!write_all(STD_OUTPUT_HANDLE, text)) return 1;
  ::Sleep(INFINITE);
  return 1;
}

inline int run_mode(std::wstring_view mode, std::span<wchar_t*> rest) {
  if (mode == L"arguments") return print_arguments(rest);
  if (mode == L"program_arguments") return print_program_arguments();
  if (mode == L"environment") return print_environment();
  if (mode == L"folder") return print_folder();
  if (mode == L"streams") return print_stream_kinds();
  if (mode == L"print" && !rest.empty()) return print_repeated(rest[0]);
  if (mode == L"complain") return complain();
  if (mode == L"exit" && !rest.empty()) return static_cast<int>(std::wcstoul(rest[0], nullptr, 10));
  if (mode == L"rename_folder" && rest.size() == 2) return rename_folder(rest[0], rest[1]);
  if (mode == L"remove_folder" && rest.size() == 1) return remove_folder(rest[0]);
  if (mode == L"print_id_then_wait") return print_id_then_wait();
  if (mode == L"start_then_wait") return start_then_wait();
  if (mode == L"own_path") return print_own_path();
  if (mode == L"error_mode") return print_error_mode();
  if (mode == L"crash") return crash();
  if (mode == L"draw_random") return draw_random();
  if (mode == L"load_bcrypt_by_name") return load_bcrypt_by_name();
  if (mode == L"draw_random_in_context" && rest.size() == 1) return activate_context_of(rest[0]) ? draw_random() : 1;
  if (mode == L"load_bcrypt_in_context" && rest.size() == 1) {
    return activate_context_of(rest[0]) ? load_bcrypt_by_name() : 1;
  }
  if (mode == L"wait") ::Sleep(INFINITE);
  return 100;
}

// Runs the child's mode and ends the process when this run was started as a
// child; false otherwise. The command line is cut by the rules the C runtime
// follows (CommandLineToArgvW), the same for every argument after the first.
inline bool run_if_started_as_child() {
  int count = 0;
  wchar_t** const arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  const std::span<wchar_t*> all(arguments, static_cast<std::size_t>(count));
  if (all.size() < 3 || utf8_of(all[1]) != kChildMarker) {
    ::LocalFree(arguments);
    return false;
  }
  ::ExitProcess(static_cast<UINT>(run_mode(all[2], all.subspan(3))));
}

}  // namespace kestrane::test_support::windows_child
