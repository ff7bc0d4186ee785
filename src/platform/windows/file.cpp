/*
 * Windows backs the platform's file operations with these functions, each taking a FileHandle and
 * turning system failures into the platform's error results. Opening goes through one helper that
 * converts the path to a wide path, calls CreateFileW with the requested access, sharing and
 * disposition, and wraps the handle before checking whether it landed on a link. The remaining
 * functions query information and attribute tags, seek, read and write at most one DWORD's worth
 * of bytes per call, set a file's length, and flush it unless the flush policy skips the disk.
 */
#include <algorithm>
#include <limits>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/built_security.h"
#include "platform/windows/flush_policy.h"
#include "platform/windows/last_error.h"
#include "platform/windows/object.h"
#include "platform/windows/open_request.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {

FileHandle::FileHandle() = default;
FileHandle::FileHandle(FileHandle&& other) noexcept = default;
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept = default;
FileHandle::~FileHandle() = default;

namespace windows {
namespace {

// Builds one 64-bit value from the system's two 32-bit halves: high 1 and low 2 give
// 0x1'0000'0002, which is 4294967298.
std::uint64_t joined(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// One system call moves at most this many bytes; callers loop for the rest.
DWORD call_size(std::size_t size) {
  // A 5 GiB request becomes 4294967295 bytes here; the count returned tells the caller how far it
  // got.
  return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

// Every open reaches a link as itself; a caller that did not ask for that
// meets the refusal it would meet on a link it will not follow.
util::Result<FileHandle> refuse_unasked_link(FileHandle opened, OpenFlags flags) {
  // Opens that asked for the link itself skip the attribute lookup entirely.
  if (has_flag(flags, OpenFlags::open_reparse_point)) return opened;
  const auto tag = backend::attribute_tag_information(opened);
  if (!tag) return tag.error();
  if ((tag->attributes & file_attribute::reparse_point) != 0) return platform_error(win_error::cant_access_file);
  return opened;
}

// `system_flags` go to the system beside those the front's flags ask for.
util::Result<FileHandle> create_file(const DrivePath& path, Access access, Share share, DWORD disposition,
                                     OpenFlags flags, SECURITY_ATTRIBUTES* security, DWORD system_flags) {
  const auto wide = wide_path(path);
  if (!wide) return platform_error(win_error::invalid_name);
  const HANDLE opened = ::CreateFileW(wide->c_str(), desired_access(access), share_mode(share), security, disposition,
                                      open_flags(flags) | system_flags, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return last_error_failure();
  // The handle is wrapped before the link check, so ownership already rests in the FileHandle on
  // any path where the check returns an error.
  return refuse_unasked_link(backend::HandleAccess::adopt(backend::Object(opened)), flags);
}

}  // namespace
}  // namespace windows

namespace backend {

using windows::handle_of;
using windows::last_error_failure;

util::Result<FileHandle> open_file(const DrivePath& path, Access access, Share share, Disposition disposition,
                                   OpenFlags flags) {
  // A plain open passes no security attributes and no extra system flags.
  return windows::create_file(path, access, share, windows::creation_disposition(disposition), flags, nullptr, 0);
}

util::Result<FileHandle> create_file_with_security(const DrivePath& path, Access access, Share share, OpenFlags flags,
                                                   const util::SecurityDescriptor& security) {
  auto built = windows::BuiltSecurity::build(security);
  // A descriptor that cannot be built fails as not_supported instead of reaching the system.
  if (!built) return platform_error(win_error::not_supported);
  // What is written to a file made with its security goes straight to the
  // disk, as a staging file that is renamed into place must.
  return windows::create_file(path, access, share, CREATE_NEW, flags, built->attributes(), FILE_FLAG_WRITE_THROUGH);
}

util::Result<FileInformation> file_information(const FileHandle& handle) {
  BY_HANDLE_FILE_INFORMATION system{};
  if (!::GetFileInformationByHandle(handle_of(handle), &system)) return last_error_failure();
  FileInformation information;
  information.attributes = system.dwFileAttributes;
  information.volume_serial = system.dwVolumeSerialNumber;
  information.file_index = windows::joined(system.nFileIndexHigh, system.nFileIndexLow);
  information.size = windows::joined(system.nFileSizeHigh, system.nFileSizeLow);
  information.link_count = system.nNumberOfLinks;
  // Kept as the raw FILETIME count of 100 ns intervals since 1601; nothing is converted here.
  information.last_write_time =
      windows::joined(system.ftLastWriteTime.dwHighDateTime, system.ftLastWriteTime.dwLowDateTime);
  return information;
}

util::Result<AttributeTagInformation> attribute_tag_information(const FileHandle& handle) {
  FILE_ATTRIBUTE_TAG_INFO system{};
  if (!::GetFileInformationByHandleEx(handle_of(handle), FileAttributeTagInfo, &system, sizeof(system))) {
    return last_error_failure();
  }
  return AttributeTagInformation{system.FileAttributes, system.ReparseTag};
}

FileType file_type(const FileHandle& handle) {
  switch (::GetFileType(handle_of(handle))) {
    case FILE_TYPE_DISK:
      return FileType::disk;
    case FILE_TYPE_CHAR:
      return FileType::character;
    case FILE_TYPE_PIPE:
      return FileType::pipe;
    // FILE_TYPE_UNKNOWN, including what GetFileType returns when it fails, and any other value map
    // here.
    default:
      return FileType::unknown;
  }
}

util::Result<std::uint64_t> seek(const FileHandle& handle, std::int64_t offset, SeekOrigin origin) {
  // Any origin that is neither begin nor current is taken as the end.
  const DWORD method = origin == SeekOrigin::begin     ? FILE_BEGIN
                       : origin == SeekOrigin::current ? FILE_CURRENT
                                                       : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  // On success `position` holds the new absolute offset from the file's start.
  if (!::SetFilePointerEx(handle_of(handle), distance, &position, method)) return last_error_failure();
  return static_cast<std::uint64_t>(position.QuadPart);
}

util::Result<std::size_t> read(const FileHandle& handle, std::span<std::uint8_t> buffer) {
  DWORD count = 0;
  // A read may return fewer bytes than the buffer holds, either at the end or because of
  // call_size's cap.
  if (!::ReadFile(handle_of(handle), buffer.data(), windows::call_size(buffer.size()), &count, nullptr)) {
    // A pipe whose writer has closed ends this way, where a file would read
    // zero bytes: both are the end of what there is to read.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return last_error_failure();
  }
  return static_cast<std::size_t>(count);
}

util::Result<std::size_t> write(const FileHandle& handle, util::ByteView bytes) {
  DWORD count = 0;
  // A write may report fewer bytes than were given, so the caller writes the rest from where the
  // count leaves off.
  if (!::WriteFile(handle_of(handle), bytes.data(), windows::call_size(bytes.size()), &count, nullptr)) {
    return last_error_failure();
  }
  return static_cast<std::size_t>(count);
}

util::Result<void> set_file_length(const FileHandle& handle, std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(handle_of(handle), FileEndOfFileInfo, &end, sizeof end)) {
    return last_error_failure();
  }
  return {};
}

util::Result<void> flush(const FileHandle& handle) {
  // When the flush policy says to skip the disk, this reports success without calling
  // FlushFileBuffers.
  if (windows::flush_skips_disk) return {};
  if (!::FlushFileBuffers(handle_of(handle))) return last_error_failure();
  return {};
}

}  // namespace backend
}  // namespace kestrane::platform
