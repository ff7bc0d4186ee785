/*
 * Opens a drive as a volume by mapping its letter to a folder under the drives root. Flushing a
 * volume syncs the whole file system holding that folder, unless flushes are only being recorded.
 * It then notes the flush twice, once as a crash note and once as a durable barrier for the
 * descriptor.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/posix/crash_notes.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/drive_mapping.h"
#include "platform/posix/durable_barrier_hook.h"
#include "platform/posix/object.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform::backend {

// A drive is a folder here; its volume is the file system that holds it.
util::Result<FileHandle> open_volume(char drive) {
  const auto root = posix::drives_root();
  // With no drives root there is nowhere to look, so this reports path_not_found.
  if (!root) return platform_error(win_error::path_not_found);
  // Drive 'C' with root /srv/drives gives /srv/drives/C.
  const std::string host_path = *root + "/" + std::string(1, drive);
  posix::Descriptor folder(::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    // A missing drive folder is file_not_found; any other open error is mapped from errno.
    if (errno == ENOENT) return platform_error(win_error::file_not_found);
    return posix::errno_failure(posix::ErrnoContext::object);
  }
  return HandleAccess::adopt(Object{std::move(folder), false});
}

util::Result<void> flush_volume(const FileHandle& volume) {
  const int descriptor = posix::descriptor_of(volume);
  // When flushes are only recorded, syncfs is skipped but both notes below still run.
  if (!posix::flush_recorded_only() && ::syncfs(descriptor) != 0) {
    return posix::errno_failure(posix::ErrnoContext::object);
  }
  posix::note_volume_flushed();
  posix::note_durable_barrier(posix::DurableBarrier::volume_flushed, descriptor);
  return {};
}

}  // namespace kestrane::platform::backend
