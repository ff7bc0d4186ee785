#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/drive_mapping.h"
#include "platform/posix/durable_barrier_hook.h"
#include "platform/posix/held_tree.h"
#include "platform/posix/new_object_mode.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform::backend {
namespace {

using posix::Descriptor;
using posix::errno_failure;
using posix::ErrnoContext;

}  // namespace

util::Result<void> create_directory(const DrivePath& path) {
  const auto mapped = posix::map_path(path);
  if (!mapped) return platform_error(win_error::invalid_name);
  auto parent = posix::open_parent_folder(*mapped, true);
  if (!parent) return parent.error();
  const auto mode = posix::new_object_mode(*parent, posix::new_folder_mode);
  if (!mode) return mode.error();
  if (::mkdirat(parent->get(), mapped->name.c_str(), static_cast<mode_t>(*mode)) != 0) {
    return errno_failure(ErrnoContext::new_directory);
  }
  posix::note_durable_barrier(posix::DurableBarrier::folder_created, parent->get(), mapped->name);
  return posix::flush_folder(*parent);
}

util::Result<std::vector<std::string>> list_directory(const DrivePath& path) {
  const auto mapped = posix::map_path(path);
  if (!mapped) return platform_error(win_error::invalid_name);
  auto parent = posix::open_parent_folder(*mapped, false);
  if (!parent) return parent.error();
  Descriptor folder(::openat(parent->get(), mapped->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    // O_NOFOLLOW with O_DIRECTORY reports a link as ELOOP or ENOTDIR, by kernel.
    const int error_number = errno;
    if ((error_number == ELOOP || error_number == ENOTDIR) && posix::open_link_itself(*parent, mapped->name)) {
      return platform_error(win_error::cant_access_file);
    }
    errno = error_number;
    return errno_failure(ErrnoContext::listing);
  }
  return posix::read_folder_names(std::move(folder));
}

util::Result<void> rename_directory_replace(const DrivePath& from, const DrivePath& to) {
  const auto mapped_from = posix::map_path(from);
  const auto mapped_to = posix::map_path(to);
  if (!mapped_from || !mapped_to) return platform_error(win_error::invalid_name);
  auto from_parent = posix::open_parent_folder(*mapped_from, true);
  if (!from_parent) return from_parent.error();
  auto to_parent = posix::open_parent_folder(*mapped_to, true);
  if (!to_parent) return to_parent.error();
  // What moves, and what an empty folder at `to` would lose, must be held by no one.
  auto moved = posix::hold_for_move(*from_parent, mapped_from->name, true);
  if (!moved) return moved.error();
  auto replaced = posix::hold_for_move(*to_parent, mapped_to->name, false);
  if (!replaced) return replaced.error();
  if (::renameat(from_parent->get(), mapped_from->name.c_str(), to_parent->get(), mapped_to->name.c_str()) != 0) {
    return errno_failure(ErrnoContext::rename);
  }
  posix::note_durable_barrier(posix::DurableBarrier::folder_renamed, to_parent->get(), mapped_to->name);
  // The moved tree is free again as soon as it stands under its new name, as
  // on Windows; the flushes below need none of it held.
  replaced->let_go();
  moved->let_go();
  // The new name must outlive a crash as much as a created one does.
  if (auto flushed = posix::flush_folder(*to_parent); !flushed) return flushed;
  if (mapped_from->host_parent == mapped_to->host_parent) return {};
  return posix::flush_folder(*from_parent);
}

}  // namespace kestrane::platform::backend
