#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/drive_mapping.h"
#include "platform/posix/durable_barrier_hook.h"
#include "platform/posix/held_tree.h"
#include "platform/posix/new_object_mode.h"
#include "platform/posix/security_realisation.h"
#include "platform/windows_numbers.h"
#include "util/hex.h"

namespace kestrane::platform::backend {
namespace {

using posix::Descriptor;
using posix::errno_failure;
using posix::ErrnoContext;

// A name beside `name` that no one else picks, for a folder still being made.
util::Result<std::string> staging_name(const std::string& name) {
  std::array<std::uint8_t, 8> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    return errno_failure(ErrnoContext::object);
  }
  return "." + name + "." + util::encode_hex_lower(random) + ".new-folder";
}

// Renames `from_name` in `from_parent` to `to_name` in `to_parent`, never
// replacing: already_exists when the target name is taken.
util::Result<void> rename_without_replacing(const Descriptor& from_parent, const std::string& from_name,
                                            const Descriptor& to_parent, const std::string& to_name) {
  if (::renameat2(from_parent.get(), from_name.c_str(), to_parent.get(), to_name.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno == EEXIST) return platform_error(win_error::already_exists);
  return errno_failure(ErrnoContext::rename);
}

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

// Made under a staging name, given its security, then renamed into place
// without replacing: its name appears with its security already in force. A
// staging folder left by a crash is a hidden empty folder of no one's use.
util::Result<void> create_directory_with_security(const DrivePath& path, const util::SecurityDescriptor& security) {
  const auto realised = posix::posix_security_for(security, true);
  if (!realised) return platform_error(win_error::not_supported);
  const auto mapped = posix::map_path(path);
  if (!mapped) return platform_error(win_error::invalid_name);
  auto parent = posix::open_parent_folder(*mapped, true);
  if (!parent) return parent.error();
  const auto staging = staging_name(mapped->name);
  if (!staging) return staging.error();
  if (::mkdirat(parent->get(), staging->c_str(), 0700) != 0) return errno_failure(ErrnoContext::new_directory);
  posix::note_durable_barrier(posix::DurableBarrier::folder_created, parent->get(), *staging);
  const auto made = [&]() -> util::Result<void> {
    const Descriptor folder(::openat(parent->get(), staging->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return errno_failure(ErrnoContext::object);
    if (auto applied = posix::apply_posix_security(folder.get(), *realised); !applied) return applied;
    if (auto renamed = rename_without_replacing(*parent, *staging, *parent, mapped->name); !renamed) return renamed;
    posix::note_durable_barrier(posix::DurableBarrier::folder_renamed, parent->get(), mapped->name);
    return {};
  }();
  if (!made) {
    ::unlinkat(parent->get(), staging->c_str(), AT_REMOVEDIR);
    return made.error();
  }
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

namespace {

// Moves `from` to `to`: what moves, and when `replacing` what an empty folder
// at `to` would lose, must be held by no one.
util::Result<void> move_unheld(const DrivePath& from, const DrivePath& to, bool replacing) {
  const auto mapped_from = posix::map_path(from);
  const auto mapped_to = posix::map_path(to);
  if (!mapped_from || !mapped_to) return platform_error(win_error::invalid_name);
  auto from_parent = posix::open_parent_folder(*mapped_from, true);
  if (!from_parent) return from_parent.error();
  auto to_parent = posix::open_parent_folder(*mapped_to, true);
  if (!to_parent) return to_parent.error();
  auto moved = posix::hold_for_move(*from_parent, mapped_from->name, true);
  if (!moved) return moved.error();
  std::optional<posix::HeldTree> replaced;
  if (replacing) {
    auto held = posix::hold_for_move(*to_parent, mapped_to->name, false);
    if (!held) return held.error();
    replaced.emplace(std::move(*held));
    if (::renameat(from_parent->get(), mapped_from->name.c_str(), to_parent->get(), mapped_to->name.c_str()) != 0) {
      return errno_failure(ErrnoContext::rename);
    }
  } else if (auto renamed = rename_without_replacing(*from_parent, mapped_from->name, *to_parent, mapped_to->name);
             !renamed) {
    return renamed;
  }
  posix::note_durable_barrier(posix::DurableBarrier::folder_renamed, to_parent->get(), mapped_to->name);
  // The moved tree is free again as soon as it stands under its new name, as
  // on Windows; the flushes below need none of it held.
  if (replaced) replaced->let_go();
  moved->let_go();
  // The new name must outlive a crash as much as a created one does.
  if (auto flushed = posix::flush_folder(*to_parent); !flushed) return flushed;
  if (mapped_from->host_parent == mapped_to->host_parent) return {};
  return posix::flush_folder(*from_parent);
}

}  // namespace

util::Result<void> rename_directory_replace(const DrivePath& from, const DrivePath& to) {
  return move_unheld(from, to, true);
}

util::Result<void> rename_no_replace(const DrivePath& from, const DrivePath& to) {
  return move_unheld(from, to, false);
}

}  // namespace kestrane::platform::backend
