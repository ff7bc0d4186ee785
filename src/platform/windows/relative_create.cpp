#include "platform/windows/win32.h"
// After windows.h, which it builds on.
#include <winternl.h>

#include <limits>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/object.h"
#include "platform/windows/open_request.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform::backend {
namespace {

using CreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);

// The one documented call that creates a file by a name relative to an open
// folder, and the one that gives its status as a Windows error number.
struct NativeCalls {
  CreateFileCall create_file = nullptr;
  StatusToErrorCall error_of = nullptr;
};

template <typename Call>
Call look_up(HMODULE module, const char* name) {
  return reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Looked up in ntdll.dll, not imported: every process has it mapped, and the
// programs import only the system's known DLLs, which it is not among.
const NativeCalls& native_calls() {
  static const NativeCalls calls = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return NativeCalls{};
    return NativeCalls{look_up<CreateFileCall>(ntdll, "NtCreateFile"),
                       look_up<StatusToErrorCall>(ntdll, "RtlNtStatusToDosError")};
  }();
  return calls;
}

// STATUS_OBJECT_NAME_COLLISION: something stands at the name already.
constexpr auto kNameCollision = static_cast<NTSTATUS>(0xC0000035u);

// The Windows error number of a failed create, as CreateFileW gives it: a
// taken name is ERROR_FILE_EXISTS there, where the status alone would map to
// ERROR_ALREADY_EXISTS.
std::uint32_t error_of(NTSTATUS status, StatusToErrorCall error_of_status) {
  if (status == kNameCollision) return win_error::file_exists;
  return static_cast<std::uint32_t>(error_of_status(status));
}

// What CreateFileW with CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT asks of
// the system: a new file, never a folder, opened for synchronous calls, and
// no reparse point followed.
ULONG create_options(OpenFlags flags) {
  ULONG options = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  if (has_flag(flags, OpenFlags::backup_semantics)) options |= FILE_OPEN_FOR_BACKUP_INTENT;
  return options;
}

}  // namespace

util::Result<FileHandle> create_file_in(const FileHandle& folder, const std::string& name, Access access, Share share,
                                        OpenFlags flags) {
  const NativeCalls& calls = native_calls();
  if (calls.create_file == nullptr || calls.error_of == nullptr) return platform_error(win_error::not_supported);
  auto wide = windows::wide_from_utf8(name);
  if (!wide) return platform_error(win_error::invalid_name);
  if (wide->size() > std::numeric_limits<USHORT>::max() / sizeof(wchar_t)) {
    return platform_error(win_error::filename_too_long);
  }
  const auto bytes = static_cast<USHORT>(wide->size() * sizeof(wchar_t));
  UNICODE_STRING object_name{bytes, bytes, wide->data()};
  // Names compare without regard to case, as they do for CreateFileW.
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, windows::handle_of(folder), nullptr);
  IO_STATUS_BLOCK status_block{};
  HANDLE created = INVALID_HANDLE_VALUE;
  const NTSTATUS status = calls.create_file(&created, windows::desired_access(access), &attributes, &status_block,
                                            nullptr, FILE_ATTRIBUTE_NORMAL, windows::share_mode(share), FILE_CREATE,
                                            create_options(flags), nullptr, 0);
  if (!NT_SUCCESS(status)) return platform_error(error_of(status, calls.error_of));
  return HandleAccess::adopt(Object(created));
}

}  // namespace kestrane::platform::backend
