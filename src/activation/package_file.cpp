/*
 * Opens files and every folder above them with sharing that bars deletion, and compares identity
 * snapshots to catch any change. read_package_file holds the parent folders first, then the file,
 * snapshots its identity, reads at most the bound, snapshots again and requires both snapshots to
 * match. PackageFile owns the resulting handles, and release closes the file's handle before the
 * folders' handles. check_package_file_unchanged later compares a fresh snapshot with the stored
 * identity.
 */
#include "activation/package_file.h"

#include <optional>
#include <string>

#include "activation/codes.h"
#include "guards/bounded_read.h"
#include "guards/codes.h"
#include "guards/file_identity.h"
#include "guards/local_path.h"
#include "platform/windows_numbers.h"
#include "util/path_text.h"

namespace kestrane::activation {
namespace {

// The directory bit must be set and the reparse-point bit clear, so a junction or linked folder is
// refused.
bool is_plain_folder(const FileIdentity& identity) {
  return (identity.attributes & platform::file_attribute::directory) != 0 &&
         (identity.attributes & platform::file_attribute::reparse_point) == 0;
}

// The file opened itself, never through a link, so that only readers may share it.
util::Result<platform::FileHandle> hold_file(std::string_view path) {
  // open_reparse_point opens a link itself rather than its target, so the identity checked
  // afterwards is that of the link.
  auto handle = platform::open_file(path, platform::Access::read, platform::Share::read,
                                    platform::Disposition::open_existing, platform::OpenFlags::open_reparse_point);
  if (!handle) return util::ErrorCode(codes::PACKAGE_FILE_HOLD, handle.error().os_error);
  return handle;
}

}  // namespace

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    // The current handles are closed before the moved-in ones replace them; a self-move is skipped
    // so the object does not close its own handles.
    release();
    bytes = std::move(other.bytes);
    parent_handles = std::move(other.parent_handles);
    handle = std::move(other.handle);
    identity = other.identity;
  }
  return *this;
}

void PackageFile::release() {
  handle = platform::FileHandle();
  // Each folder handle is reset in order, nearest first, before the clear, so the closing order is
  // fixed rather than left to the vector's destruction.
  for (auto& parent : parent_handles) parent = platform::FileHandle();
  parent_handles.clear();
}

util::Result<platform::FileHandle> hold_directory(std::string_view folder) {
  // No delete sharing: while this lives the folder cannot be moved or removed.
  auto handle =
      platform::open_file(folder, platform::Access::read_control, platform::Share::read | platform::Share::write,
                          platform::Disposition::open_existing,
                          platform::OpenFlags::backup_semantics | platform::OpenFlags::open_reparse_point);
  if (!handle) return util::ErrorCode(codes::PACKAGE_PARENT_HOLD, handle.error().os_error);
  const auto identity = snapshot_file_identity(*handle);
  if (!identity) return identity.error();
  if (!is_plain_folder(*identity)) return codes::PACKAGE_PARENT_REPARSE_OR_TYPE;
  return handle;
}

util::Result<std::vector<platform::FileHandle>> hold_parent_directories(std::string_view path) {
  if (auto valid = guards::validate_local_path(path); !valid) return valid.error();
  std::vector<platform::FileHandle> held;
  // On a failure, `held` closes what it holds, nearest first, as it goes.
  for (auto folder = util::parent_path(path); folder; folder = util::parent_path(*folder)) {
    auto handle = hold_directory(*folder);
    if (!handle) {
      // The handles held so far are closed explicitly, nearest first, before the error is
      // returned.
      for (auto& parent : held) parent = platform::FileHandle();
      return handle.error();
    }
    held.push_back(std::move(*handle));
  }
  return held;
}

util::Result<FileIdentity> snapshot_file_identity(const platform::FileHandle& handle) {
  const auto information = platform::file_information(handle);
  if (!information) return util::ErrorCode(guards::codes::FILE_HANDLE_INFORMATION_FAILED, information.error().os_error);
  return *information;
}

util::Result<PackageFile> read_package_file(std::string_view path, std::uint64_t bound) {
  // Filled step by step; on a failure its release closes the file before its folders.
  PackageFile file;
  auto parents = hold_parent_directories(path);
  if (!parents) return parents.error();
  file.parent_handles = std::move(*parents);

  auto handle = hold_file(path);
  if (!handle) return handle.error();
  file.handle = std::move(*handle);

  const auto before = snapshot_file_identity(file.handle);
  if (!before) return before.error();
  // The size is checked against the bound before any byte is read.
  if (!guards::is_single_link_regular_file(*before) || before->size > bound) {
    return codes::PACKAGE_TYPE_LINK_OR_BOUND;
  }
  // The limit is one byte past the bound, so a file that grew after the first snapshot reads more
  // bytes than its recorded size and fails the size comparison below. UINT64_MAX is left as it is
  // so that adding one cannot wrap to 0.
  const std::uint64_t limit = bound == UINT64_MAX ? bound : bound + 1;
  auto bytes = guards::read_at_most(file.handle, before->size, limit);
  if (!bytes) return util::ErrorCode(codes::PACKAGE_READ, bytes.error().os_error);

  const auto after = snapshot_file_identity(file.handle);
  if (!after) return after.error();
  // Both the identity and the number of bytes read must match the snapshot taken before the read.
  if (!guards::is_same_single_link_file(*before, *after) || bytes->size() != before->size) {
    return codes::PACKAGE_CHANGED;
  }
  file.bytes = std::move(*bytes);
  file.identity = *after;
  return file;
}

util::Result<void> check_package_file_unchanged(const PackageFile& file) {
  const auto now = snapshot_file_identity(file.handle);
  if (!now) return now.error();
  // The whole identity is compared, so any reported change counts, not only a change in size.
  if (*now != file.identity) return codes::PACKAGE_CHANGED;
  return {};
}

}  // namespace kestrane::activation
