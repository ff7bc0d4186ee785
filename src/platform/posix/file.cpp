#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/posix/crash_notes.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/drive_mapping.h"
#include "platform/posix/durable_barrier_hook.h"
#include "platform/posix/new_object_mode.h"
#include "platform/posix/object.h"
#include "platform/posix/security_realisation.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {

FileHandle::FileHandle() = default;
FileHandle::FileHandle(FileHandle&& other) noexcept = default;
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept = default;
FileHandle::~FileHandle() = default;

namespace posix {
namespace {

struct Opened {
  Descriptor descriptor;
  bool created = false;
  // What an open that looked at the object already read of it, so that it is
  // not read twice.
  std::optional<struct stat> status;
};

// Seconds from 1601-01-01 to 1970-01-01, the two epochs of file times.
constexpr std::int64_t windows_epoch_offset_seconds = 11644473600;

util::ErrorCode not_found_or(const MappedPath& mapped, ErrnoContext context) {
  // A missing drive folder means the drive itself is missing: the path is not found.
  if (errno == ENOENT && mapped.drive_root) return platform_error(win_error::path_not_found);
  return errno_failure(context);
}

// O_NOFOLLOW met a name that may be a link: open the link itself when asked to,
// otherwise refuse as Windows refuses a reparse point it will not follow.
util::Result<Opened> on_link(const Descriptor& parent, const std::string& name, OpenFlags flags) {
  auto link = open_link_itself(parent, name);
  if (!link) return platform_error(win_error::cant_resolve_filename);
  if (!has_flag(flags, OpenFlags::open_reparse_point)) return platform_error(win_error::cant_access_file);
  return Opened{std::move(*link), false, std::nullopt};
}

int data_open_mode(Access access) {
  const bool reads = has_flag(access, Access::read);
  const bool appends = has_flag(access, Access::append) && !has_flag(access, Access::write);
  const bool writes = has_flag(access, Access::write) || appends;
  const int mode = (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY) | (appends ? O_APPEND : 0);
  // Non-blocking so that a pipe or device planted at a file's name cannot hang the open.
  return mode | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
}

// The share mode, emulated with flock on this open's own file description:
// read-only opens that let others read share the lock, every other data open
// holds it alone.
util::Result<void> take_share_lock(const Descriptor& descriptor, Access access, Share share) {
  const bool shared = access == Access::read && has_flag(share, Share::read);
  int result;
  do {
    result = ::flock(descriptor.get(), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno_failure(ErrnoContext::object);
  return {};
}

// A new file, already holding its share lock when its name appears, as a
// create-new open is atomic on Windows: it is made unnamed in the folder,
// locked, then linked under its name (file_exists when the name is taken), so
// no other opener can reach it before its creator holds it. (An unnamed file
// can only be made writable; a read-only creating open gets it so.)
// With `security`, the unnamed file is given it before its name appears.
util::Result<Descriptor> create_locked(const std::string& name, const Descriptor& parent, Access access, Share share,
                                       const PosixSecurity* security = nullptr) {
  const auto mode = security != nullptr ? util::Result<std::uint32_t>(0u) : new_object_mode(parent, new_file_mode);
  if (!mode) return mode.error();
  Descriptor created(::openat(parent.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(*mode)));
  if (created.get() < 0) return errno_failure(ErrnoContext::object);
  if (security != nullptr) {
    if (auto applied = apply_posix_security(created.get(), *security); !applied) return applied.error();
  }
  // An unnamed file is made open for reading and writing; an append-only
  // creator gets the writes that land at the end.
  if (has_flag(access, Access::append) && !has_flag(access, Access::write) &&
      ::fcntl(created.get(), F_SETFL, O_APPEND) != 0) {
    return errno_failure(ErrnoContext::object);
  }
  if (const auto injected = detail::injected_failure(FaultKind::create_lock)) return platform_error(*injected);
  if (auto locked = take_share_lock(created, access, share); !locked) return locked.error();
  const std::string unnamed = "/proc/self/fd/" + std::to_string(created.get());
  if (::linkat(AT_FDCWD, unnamed.c_str(), parent.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return errno_failure(ErrnoContext::object);
  }
  return created;
}

util::Result<Opened> open_for_data(const MappedPath& mapped, const Descriptor& parent, Access access, Share share,
                                   Disposition disposition, OpenFlags flags) {
  // open_always: an existing file is opened; a missing one is created, unless
  // another creator comes first, whose file is then opened.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (disposition != Disposition::create_new) {
      const int existing = ::openat(parent.get(), mapped.name.c_str(), data_open_mode(access));
      if (existing >= 0) return Opened{Descriptor(existing), false, std::nullopt};
      if (errno != ENOENT || disposition == Disposition::open_existing) break;
    }
    auto created = create_locked(mapped.name, parent, access, share);
    if (created) return Opened{std::move(*created), true, std::nullopt};
    if (created.error().os_error != win_error::file_exists || disposition == Disposition::create_new) {
      return created.error();
    }
  }
  if (errno == ELOOP) return on_link(parent, mapped.name, flags);
  return not_found_or(mapped, ErrnoContext::object);
}

util::Result<Opened> open_for_attributes(const MappedPath& mapped, const Descriptor& parent, OpenFlags flags) {
  const int descriptor = ::openat(parent.get(), mapped.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return not_found_or(mapped, ErrnoContext::object);
  Opened opened{Descriptor(descriptor), false, std::nullopt};
  struct stat status {};
  if (::fstat(opened.descriptor.get(), &status) != 0) return errno_failure(ErrnoContext::object);
  if (S_ISLNK(status.st_mode) && !has_flag(flags, OpenFlags::open_reparse_point)) {
    return platform_error(win_error::cant_access_file);
  }
  opened.status = status;
  return opened;
}

// A hold for security's sake: the object opened so that its security can be
// read and, unless deletion is shared, locked shared, so that no move of it
// or of a folder above it (hold_for_move) can take it. A link opened as
// itself, or anything but a file or folder, holds nothing.
util::Result<Opened> open_for_control(const MappedPath& mapped, const Descriptor& parent, Share share,
                                      OpenFlags flags) {
  auto looked_at = open_for_attributes(mapped, parent, flags);
  if (!looked_at) return looked_at;
  const struct stat& status = *looked_at->status;
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return looked_at;
  // Reopened through the descriptor itself, so it is the very object looked at.
  const std::string itself = "/proc/self/fd/" + std::to_string(looked_at->descriptor.get());
  Descriptor held(::open(itself.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (held.get() < 0) return errno_failure(ErrnoContext::object);
  if (!has_flag(share, Share::deletion)) {
    if (auto locked = take_share_lock(held, Access::read, Share::read); !locked) return locked.error();
  }
  return Opened{std::move(held), false, std::nullopt};
}

// What a folder or file may be opened as: folders only with backup semantics,
// and data only from files and folders (never from a pipe or device).
util::Result<void> check_object_kind(const struct stat& status, Access access, OpenFlags flags) {
  if (S_ISLNK(status.st_mode)) return {};
  if (S_ISDIR(status.st_mode)) {
    if (!has_flag(flags, OpenFlags::backup_semantics)) return platform_error(win_error::access_denied);
    return {};
  }
  if (is_data_access(access) && !S_ISREG(status.st_mode)) return platform_error(win_error::access_denied);
  return {};
}

std::uint64_t windows_file_time(const struct timespec& time) {
  const std::int64_t seconds = static_cast<std::int64_t>(time.tv_sec) + windows_epoch_offset_seconds;
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 10'000'000u + static_cast<std::uint64_t>(time.tv_nsec) / 100u;
}

AttributeTagInformation attributes_of(const struct stat& status, bool mount_point) {
  if (S_ISLNK(status.st_mode)) return {file_attribute::reparse_point, reparse_tag::symlink};
  if (S_ISDIR(status.st_mode)) {
    if (mount_point) return {file_attribute::directory | file_attribute::reparse_point, reparse_tag::mount_point};
    return {file_attribute::directory, reparse_tag::none};
  }
  if (S_ISREG(status.st_mode)) return {file_attribute::normal, reparse_tag::none};
  return {file_attribute::device, reparse_tag::none};
}

util::Result<struct stat> status_of(const FileHandle& handle) {
  struct stat status {};
  if (::fstat(descriptor_of(handle), &status) != 0) return errno_failure(ErrnoContext::object);
  return status;
}

// A folder on another device than the folder it is named in; only a folder
// can be one, so the parent is read for nothing else.
util::Result<bool> is_mount_point(bool drive_root, const Descriptor& parent, const struct stat& status) {
  if (!S_ISDIR(status.st_mode) || drive_root) return false;
  struct stat parent_status {};
  if (::fstat(parent.get(), &parent_status) != 0) return errno_failure(ErrnoContext::object);
  return status.st_dev != parent_status.st_dev;
}

bool is_mount_point(const FileHandle& handle) { return backend::HandleAccess::object(handle).mount_point; }

// One write(2), retried only when a signal interrupted it before it wrote anything.
ssize_t write_once(int descriptor, util::ByteView bytes) {
  ssize_t count;
  do {
    count = ::write(descriptor, bytes.data(), bytes.size());
  } while (count < 0 && errno == EINTR);
  return count;
}

}  // namespace
}  // namespace posix

namespace backend {

using posix::descriptor_of;
using posix::errno_failure;
using posix::ErrnoContext;

namespace {

// The handle of what an open reached: when it created a file, named durably;
// else checked for its kind and locked.
// `drive_root`: what was opened is a drive's own folder, in the drives root.
util::Result<FileHandle> adopt_opened(bool drive_root, const posix::Descriptor& parent, posix::Opened opened,
                                      Access access, Share share, OpenFlags flags) {
  // What this open created is a regular file, no mount point, that holds its
  // lock already: only its name is left to make durable.
  if (opened.created) {
    if (auto flushed = posix::flush_folder(parent); !flushed) return flushed.error();
    return HandleAccess::adopt(Object{std::move(opened.descriptor), false});
  }
  struct stat status {};
  if (opened.status) {
    status = *opened.status;
  } else if (::fstat(opened.descriptor.get(), &status) != 0) {
    return errno_failure(ErrnoContext::object);
  }
  if (auto kind_ok = posix::check_object_kind(status, access, flags); !kind_ok) return kind_ok.error();
  // A hold takes its own lock.
  if (is_data_access(access) && !S_ISLNK(status.st_mode)) {
    if (auto locked = posix::take_share_lock(opened.descriptor, access, share); !locked) return locked.error();
  }
  const auto mount_point = posix::is_mount_point(drive_root, parent, status);
  if (!mount_point) return mount_point.error();
  return HandleAccess::adopt(Object{std::move(opened.descriptor), *mount_point});
}

}  // namespace

util::Result<FileHandle> open_file(const DrivePath& path, Access access, Share share, Disposition disposition,
                                   OpenFlags flags) {
  const auto mapped = posix::map_path(path);
  if (!mapped) return platform_error(win_error::invalid_name);
  auto parent = posix::open_parent_folder(*mapped, disposition != Disposition::open_existing);
  if (!parent) return parent.error();
  // Any descriptor reads the security the mode bits and access lists make.
  const bool attributes_only = access == Access::none || access == Access::security;
  auto opened = attributes_only ? posix::open_for_attributes(*mapped, *parent, flags)
                : access == Access::read_control
                    ? posix::open_for_control(*mapped, *parent, share, flags)
                    : posix::open_for_data(*mapped, *parent, access, share, disposition, flags);
  if (!opened) return opened.error();
  return adopt_opened(mapped->drive_root, *parent, std::move(*opened), access, share, flags);
}

util::Result<FileHandle> create_file_in(const FileHandle& folder, const std::string& name, Access access, Share share,
                                        OpenFlags flags) {
  const posix::Descriptor& parent = HandleAccess::object(folder).descriptor;
  auto created = posix::create_locked(name, parent, access, share);
  if (!created) return created.error();
  return adopt_opened(false, parent, posix::Opened{std::move(*created), true, std::nullopt}, access, share, flags);
}

util::Result<FileHandle> create_file_with_security(const DrivePath& path, Access access, Share share, OpenFlags flags,
                                                   const util::SecurityDescriptor& security) {
  const auto realised = posix::posix_security_for(security, false);
  if (!realised) return platform_error(win_error::not_supported);
  const auto mapped = posix::map_path(path);
  if (!mapped) return platform_error(win_error::invalid_name);
  auto parent = posix::open_parent_folder(*mapped, true);
  if (!parent) return parent.error();
  auto created = posix::create_locked(mapped->name, *parent, access, share, &*realised);
  if (!created) return created.error();
  return adopt_opened(mapped->drive_root, *parent, posix::Opened{std::move(*created), true, std::nullopt}, access,
                      share, flags);
}

util::Result<FileInformation> file_information(const FileHandle& handle) {
  const auto status = posix::status_of(handle);
  if (!status) return status.error();
  const bool regular = S_ISREG(status->st_mode);
  FileInformation information;
  information.attributes = posix::attributes_of(*status, posix::is_mount_point(handle)).attributes;
  information.volume_serial = static_cast<std::uint64_t>(status->st_dev);
  information.file_index = static_cast<std::uint64_t>(status->st_ino);
  information.size = regular ? static_cast<std::uint64_t>(status->st_size) : 0;
  // Windows counts one link for a folder whatever it holds.
  information.link_count = S_ISDIR(status->st_mode) ? 1 : static_cast<std::uint32_t>(status->st_nlink);
  information.last_write_time = posix::windows_file_time(status->st_mtim);
  return information;
}

util::Result<AttributeTagInformation> attribute_tag_information(const FileHandle& handle) {
  const auto status = posix::status_of(handle);
  if (!status) return status.error();
  return posix::attributes_of(*status, posix::is_mount_point(handle));
}

FileType file_type(const FileHandle& handle) {
  const auto status = posix::status_of(handle);
  if (!status) return FileType::unknown;
  const mode_t mode = status->st_mode;
  if (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)) return FileType::disk;
  if (S_ISCHR(mode)) return FileType::character;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FileType::pipe;
  return FileType::unknown;
}

util::Result<std::uint64_t> seek(const FileHandle& handle, std::int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::begin ? SEEK_SET : origin == SeekOrigin::current ? SEEK_CUR : SEEK_END;
  const off_t position = ::lseek(descriptor_of(handle), static_cast<off_t>(offset), whence);
  if (position < 0) return errno_failure(ErrnoContext::object);
  return static_cast<std::uint64_t>(position);
}

util::Result<std::size_t> read(const FileHandle& handle, std::span<std::uint8_t> buffer) {
  ssize_t count;
  do {
    count = ::read(descriptor_of(handle), buffer.data(), buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) return errno_failure(ErrnoContext::object);
  return static_cast<std::size_t>(count);
}

util::Result<std::size_t> write(const FileHandle& handle, util::ByteView bytes) {
  const auto place = posix::recorded_write_place(descriptor_of(handle));
  const ssize_t count = posix::write_once(descriptor_of(handle), bytes);
  if (count < 0) return errno_failure(ErrnoContext::object);
  const auto written = static_cast<std::size_t>(count);
  posix::note_written(place, bytes.first(written));
  return written;
}

util::Result<void> set_file_length(const FileHandle& handle, std::uint64_t length) {
  int result;
  do {
    result = ::ftruncate(descriptor_of(handle), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno_failure(ErrnoContext::object);
  posix::note_length_set(descriptor_of(handle), length);
  return {};
}

util::Result<void> flush(const FileHandle& handle) {
  if (!posix::flush_recorded_only()) {
    int result;
    do {
      result = ::fsync(descriptor_of(handle));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return errno_failure(ErrnoContext::object);
  }
  posix::note_flushed(descriptor_of(handle));
  posix::note_durable_barrier(posix::DurableBarrier::file_flushed, descriptor_of(handle));
  return {};
}

}  // namespace backend
}  // namespace kestrane::platform
