#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/built_security.h"
#include "platform/windows/last_error.h"
#include "platform/windows/listed_name.h"
#include "platform/windows/object.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform::backend {
namespace {

using windows::last_error_failure;

// The extended rename's request, laid out as the system reads it whatever
// Windows version the headers were written for: FileRenameInfoEx (22) takes
// flags where the plain rename takes one replace byte.
struct RenameRequest {
  DWORD flags;
  HANDLE root_directory;
  DWORD name_bytes;
  WCHAR name[1];
};
constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD replace_if_exists = 0x1;
constexpr DWORD posix_semantics = 0x2;

// The system's own name for an extended path: `\??\` where Win32 writes `\\?\`.
std::wstring native_name(std::wstring path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) path[1] = L'?';
  return path;
}

// The request with its name after the fixed part, in storage aligned for it.
std::vector<std::uint64_t> rename_request(const std::wstring& target) {
  const std::wstring name = native_name(target);
  const std::size_t name_bytes = name.size() * sizeof(WCHAR);
  const std::size_t total = offsetof(RenameRequest, name) + name_bytes + sizeof(WCHAR);
  std::vector<std::uint64_t> storage((total + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
  RenameRequest request{};
  request.flags = replace_if_exists | posix_semantics;
  request.name_bytes = static_cast<DWORD>(name_bytes);
  std::memcpy(storage.data(), &request, offsetof(RenameRequest, name));
  std::memcpy(reinterpret_cast<std::byte*>(storage.data()) + offsetof(RenameRequest, name), name.data(), name_bytes);
  return storage;
}

util::ErrorCode second_try_failure() {
  const DWORD error = ::GetLastError();
  return platform_error(error == ERROR_DIR_NOT_EMPTY ? win_error::dir_not_empty : win_error::access_denied);
}

// The second try of a replacing folder rename, for when MoveFileExW refused
// to replace a folder (access_denied): `from` is opened for deletion as itself
// and renamed over `to` with replace-if-exists and POSIX semantics, so an
// empty folder at `to` is replaced where the file system carries that out.
// A failure is dir_not_empty when that is its cause and access_denied
// otherwise. Both paths are extended (`\\?\`) paths.
util::Result<void> rename_replacing_with_posix_semantics(const std::wstring& from, const std::wstring& to) {
  const backend::Object moved(
      ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (moved.handle == INVALID_HANDLE_VALUE) return second_try_failure();
  auto request = rename_request(to);
  if (!::SetFileInformationByHandle(moved.handle, rename_info_ex, request.data(),
                                    static_cast<DWORD>(request.size() * sizeof(std::uint64_t)))) {
    return second_try_failure();
  }
  return {};
}

util::Result<void> make_directory(const DrivePath& path, SECURITY_ATTRIBUTES* security) {
  const auto wide = windows::wide_path(path);
  if (!wide) return platform_error(win_error::invalid_name);
  if (!::CreateDirectoryW(wide->c_str(), security)) return last_error_failure();
  return {};
}

// The folder itself, opened to be listed, never what a link at its name
// leads to: the names come through this handle, so nothing put at the name
// after the check is read.
util::Result<Object> open_listed_folder(const DrivePath& path) {
  const auto wide = windows::wide_path(path);
  if (!wide) return platform_error(win_error::invalid_name);
  Object folder(::CreateFileW(wide->c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (folder.handle == INVALID_HANDLE_VALUE) return last_error_failure();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(folder.handle, FileAttributeTagInfo, &tag, sizeof(tag))) {
    return last_error_failure();
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return platform_error(win_error::cant_access_file);
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return platform_error(win_error::directory_name_invalid);
  return folder;
}

// Every name in one batch of entries but "." and "..", as the system gives it.
void take_names(const std::vector<std::uint64_t>& batch, std::vector<std::string>& names) {
  const auto* entry = reinterpret_cast<const std::byte*>(batch.data());
  for (;;) {
    const auto* found = reinterpret_cast<const FILE_FULL_DIR_INFO*>(entry);
    const std::wstring_view name(found->FileName, found->FileNameLength / sizeof(WCHAR));
    if (name != L"." && name != L"..") names.push_back(windows::listed_name(name));
    if (found->NextEntryOffset == 0) return;
    entry += found->NextEntryOffset;
  }
}

util::Result<void> move(const DrivePath& from, const DrivePath& to, DWORD move_flags) {
  const auto wide_from = windows::wide_path(from);
  const auto wide_to = windows::wide_path(to);
  if (!wide_from || !wide_to) return platform_error(win_error::invalid_name);
  if (::MoveFileExW(wide_from->c_str(), wide_to->c_str(), move_flags)) return {};
  const DWORD error = ::GetLastError();
  // Windows refuses to replace a folder this way; the second try may.
  if ((move_flags & MOVEFILE_REPLACE_EXISTING) != 0 && error == ERROR_ACCESS_DENIED) {
    return rename_replacing_with_posix_semantics(*wide_from, *wide_to);
  }
  return platform_error(error);
}

}  // namespace

util::Result<void> create_directory(const DrivePath& path) { return make_directory(path, nullptr); }

util::Result<void> create_directory_with_security(const DrivePath& path, const util::SecurityDescriptor& security) {
  auto built = windows::BuiltSecurity::build(security);
  if (!built) return platform_error(win_error::not_supported);
  return make_directory(path, built->attributes());
}

util::Result<std::vector<std::string>> list_directory(const DrivePath& path) {
  const auto folder = open_listed_folder(path);
  if (!folder) return folder.error();
  // Storage aligned for the entries the system writes into it.
  std::vector<std::uint64_t> batch(64 * 1024 / sizeof(std::uint64_t));
  const auto batch_bytes = static_cast<DWORD>(batch.size() * sizeof(std::uint64_t));
  std::vector<std::string> names;
  for (auto kind = FileFullDirectoryRestartInfo;; kind = FileFullDirectoryInfo) {
    if (!::GetFileInformationByHandleEx(folder->handle, kind, batch.data(), batch_bytes)) break;
    take_names(batch, names);
  }
  // A folder with nothing in it, not even "." (a drive's root), finds nothing.
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) return platform_error(error);
  return names;
}

// Neither write-through nor followed by a flush of the parent: what moves was
// flushed whole before the move, and a crash that loses the move leaves the
// staging folder beside an absent root, which its caller already tells apart.
util::Result<void> rename_directory_replace(const DrivePath& from, const DrivePath& to) {
  return move(from, to, MOVEFILE_REPLACE_EXISTING);
}

util::Result<void> rename_no_replace(const DrivePath& from, const DrivePath& to) {
  return move(from, to, MOVEFILE_WRITE_THROUGH);
}

}  // namespace kestrane::platform::backend
