/*
 * Puts the checks Windows makes before reaching the file system, and the fault points tests use,
 * in front of the backend's file calls. Each wrapper asks its fault point, which counts the call,
 * and returns a planned error in place of calling the backend. open_file and create_file_in check
 * the path or name before asking, so refused text is never counted, and check access and
 * disposition rules after. write plays a planned tear by really writing the kept bytes before
 * failing.
 */
#include "platform/file.h"

#include <algorithm>
#include <string>

#include "platform/backend.h"
#include "platform/drive_path.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {
namespace {

// A torn write: the planned part of the bytes really reaches the file, then the call fails.
util::ErrorCode tear(const FileHandle& handle, util::ByteView bytes, const detail::WriteFault& fault) {
  // Kept bytes beyond the buffer are clamped: keeping 10 of a 4-byte write writes all 4 and still
  // fails.
  util::ByteView kept = bytes.first(std::min(fault.kept_bytes, bytes.size()));
  while (!kept.empty()) {
    // Calls the backend directly, not write, so the kept bytes are not counted as further write
    // calls.
    const auto written = backend::write(handle, kept);
    // A failing or zero-byte write ends the loop; the planned error is returned whatever the
    // backend did.
    if (!written || *written == 0) break;
    kept = kept.subspan(*written);
  }
  return platform_error(fault.windows_error);
}

// A hold and a reading of security each stand alone, never beside other access.
bool stands_with_others(Access access, Access alone) { return has_flag(access, alone) && access != alone; }

}  // namespace

util::Result<FileHandle> open_file(std::string_view path, Access access, Share share, Disposition disposition,
                                   OpenFlags flags) {
  const auto parsed = parse_drive_path(path);
  if (!parsed) return platform_error(win_error::invalid_name);
  // open_always counts as create even when it finds the file already there.
  const FaultKind kind = disposition == Disposition::open_existing ? FaultKind::open : FaultKind::create;
  if (const auto injected = detail::injected_failure(kind)) return platform_error(*injected);
  // Only a data open may create: Access::none with create_new is invalid_parameter.
  if (!is_data_access(access) && disposition != Disposition::open_existing) {
    return platform_error(win_error::invalid_parameter);
  }
  // A drive exists or not; no open makes one.
  if (parsed->is_drive_root() && disposition != Disposition::open_existing) {
    return platform_error(win_error::access_denied);
  }
  // read_control or security combined with anything else is refused, e.g. read_control | read,
  // while either alone passes.
  if (stands_with_others(access, Access::read_control) || stands_with_others(access, Access::security)) {
    return platform_error(win_error::invalid_parameter);
  }
  return backend::open_file(*parsed, access, share, disposition, flags);
}

util::Result<FileHandle> create_file_in(const FileHandle& folder, std::string_view name, Access access, Share share,
                                        OpenFlags flags) {
  if (!folder.is_open()) return platform_error(win_error::invalid_handle);
  if (!is_plain_name(name)) return platform_error(win_error::invalid_name);
  // Counted with the same kind as a creating open_file, so one counter covers both ways of
  // creating.
  if (const auto injected = detail::injected_failure(FaultKind::create)) return platform_error(*injected);
  // Data access is required, so read_control or security could only come combined with it, which
  // open_file refuses too.
  if (!is_data_access(access) || has_flag(access, Access::read_control) || has_flag(access, Access::security)) {
    return platform_error(win_error::invalid_parameter);
  }
  return backend::create_file_in(folder, std::string(name), access, share, flags);
}

util::Result<FileInformation> file_information(const FileHandle& handle) {
  if (const auto injected = detail::injected_failure(FaultKind::file_info)) return platform_error(*injected);
  return backend::file_information(handle);
}

util::Result<AttributeTagInformation> attribute_tag_information(const FileHandle& handle) {
  // Shares file_info with file_information, so a plan for the nth file_info call can hit either.
  if (const auto injected = detail::injected_failure(FaultKind::file_info)) return platform_error(*injected);
  return backend::attribute_tag_information(handle);
}

// Has no fault point: file_type is never counted or failed.
FileType file_type(const FileHandle& handle) { return backend::file_type(handle); }

util::Result<std::uint64_t> seek(const FileHandle& handle, std::int64_t offset, SeekOrigin origin) {
  if (const auto injected = detail::injected_failure(FaultKind::seek)) return platform_error(*injected);
  return backend::seek(handle, offset, origin);
}

util::Result<std::size_t> read(const FileHandle& handle, std::span<std::uint8_t> buffer) {
  if (const auto injected = detail::injected_failure(FaultKind::read)) return platform_error(*injected);
  return backend::read(handle, buffer);
}

util::Result<std::size_t> write(const FileHandle& handle, util::ByteView bytes) {
  if (const auto fault = detail::injected_write_fault()) return tear(handle, bytes, *fault);
  return backend::write(handle, bytes);
}

util::Result<void> write_all(const FileHandle& handle, util::ByteView bytes) {
  while (!bytes.empty()) {
    const auto written = write(handle, bytes);
    if (!written) return written.error();
    // A zero-byte write would leave bytes unchanged and loop forever, so it ends the loop.
    if (*written == 0) return util::ErrorCode(codes::PLATFORM_CALL_FAILED);
    // E.g. 10 bytes where the write takes 6: the next call gets the remaining 4.
    bytes = bytes.subspan(*written);
  }
  return {};
}

util::Result<void> flush(const FileHandle& handle) {
  if (const auto injected = detail::injected_failure(FaultKind::flush)) return platform_error(*injected);
  return backend::flush(handle);
}

util::Result<void> set_file_length(const FileHandle& handle, std::uint64_t length) {
  if (const auto injected = detail::injected_failure(FaultKind::set_length)) return platform_error(*injected);
  return backend::set_file_length(handle, length);
}

}  // namespace kestrane::platform
