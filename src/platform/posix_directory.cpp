/*
 * Creates, lists and renames host directories behind mapped Windows paths, working relative to an
 * opened parent folder. Each call maps the path first, then checks for an injected fault, then
 * refuses drive roots where a change would touch them. Creating and renaming flush the parent
 * folders they changed, so new names survive a crash. Listing opens the folder without following a
 * link and collects its names, leaving out "." and "..".
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/directory.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/posix_common.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {
namespace {

using detail::Descriptor;
using detail::errno_failure;
using detail::ErrnoContext;

// Closes a directory stream together with the descriptor it took over.
struct DirectoryStream {
  // Owns the stream; closedir also closes the descriptor the stream took over.
  DIR* stream = nullptr;
  ~DirectoryStream() {
    if (stream != nullptr) ::closedir(stream);
  }
};

util::Result<std::vector<std::string>> read_names(DIR* stream) {
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error, and only errno tells them apart, so errno
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  if (errno != 0) return errno_failure(ErrnoContext::listing);
  return names;
}

}  // namespace

util::Result<void> create_directory(std::string_view path) {
  const auto mapped = detail::map_path(path);
  if (!mapped) return platform_error(win_error::invalid_name);
  // The fault is checked after mapping, so an invalid name wins over an injected failure.
  if (const auto injected = detail::injected_failure(FaultKind::create_directory)) return platform_error(*injected);
  // A drive root always exists, so creating it is refused as access_denied.
  if (mapped->drive_root) return platform_error(win_error::access_denied);
  auto parent = detail::open_parent_folder(*mapped, true);
  if (!parent) return parent.error();
  constexpr mode_t new_directory_mode = 0777;  // narrowed by the process umask
  if (::mkdirat(parent->get(), mapped->name.c_str(), new_directory_mode) != 0) {
    return errno_failure(ErrnoContext::new_directory);
  }
  // The parent's flush decides the result, so a successful mkdir can still report a failure.
  return detail::flush_folder(*parent);
}

util::Result<std::vector<std::string>> list_directory(std::string_view path) {
  const auto mapped = detail::map_path(path);
  if (!mapped) return platform_error(win_error::invalid_name);
  if (const auto injected = detail::injected_failure(FaultKind::list_directory)) return platform_error(*injected);
  auto parent = detail::open_parent_folder(*mapped, false);
  if (!parent) return parent.error();
  // O_NOFOLLOW keeps a symbolic link at the final name from being followed into its target.
  Descriptor folder(::openat(parent->get(), mapped->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    // O_NOFOLLOW with O_DIRECTORY reports a link as ELOOP or ENOTDIR, by kernel.
    const int error_number = errno;
    // A name that opens as a link itself is reported as cant_access_file rather than as a listing
    // error.
    if ((error_number == ELOOP || error_number == ENOTDIR) && detail::open_link_itself(*parent, mapped->name)) {
      return platform_error(win_error::cant_access_file);
    }
    // Restores the saved errno, which the link check may have changed, before errno_failure reads
    // it.
    errno = error_number;
    return errno_failure(ErrnoContext::listing);
  }
  DirectoryStream directory{::fdopendir(folder.get())};
  if (directory.stream == nullptr) return errno_failure(ErrnoContext::listing);
  // Reached only once fdopendir succeeds; the stream now owns the descriptor, and releasing it
  // here keeps it from being closed twice.
  folder.release();
  return read_names(directory.stream);
}

util::Result<void> rename_directory_replace(std::string_view from, std::string_view to) {
  const auto mapped_from = detail::map_path(from);
  const auto mapped_to = detail::map_path(to);
  // Both paths are mapped before either is checked, so either bad path gives invalid_name.
  if (!mapped_from || !mapped_to) return platform_error(win_error::invalid_name);
  if (const auto injected = detail::injected_failure(FaultKind::rename)) return platform_error(*injected);
  if (mapped_from->drive_root || mapped_to->drive_root) return platform_error(win_error::access_denied);
  auto from_parent = detail::open_parent_folder(*mapped_from, true);
  if (!from_parent) return from_parent.error();
  auto to_parent = detail::open_parent_folder(*mapped_to, true);
  if (!to_parent) return to_parent.error();
  if (::renameat(from_parent->get(), mapped_from->name.c_str(), to_parent->get(), mapped_to->name.c_str()) != 0) {
    return errno_failure(ErrnoContext::rename);
  }
  // The new name must outlive a crash as much as a created one does.
  if (auto flushed = detail::flush_folder(*to_parent); !flushed) return flushed;
  // With the same host parent, the one flush already covered both names.
  if (mapped_from->host_parent == mapped_to->host_parent) return {};
  // Across folders the source parent is flushed too, so the old name's removal also lasts.
  return detail::flush_folder(*from_parent);
}

util::Result<AttributeTagInformation> path_attributes_no_follow(std::string_view path) {
  // Opens with no access and every share mode, on the link itself rather than its target, so the
  // attributes describe the path's own entry.
  auto handle = open_file(path, Access::none, Share::read | Share::write | Share::deletion, Disposition::open_existing,
                          OpenFlags::open_reparse_point | OpenFlags::backup_semantics);
  if (!handle) return handle.error();
  return attribute_tag_information(*handle);
}

}  // namespace kestrane::platform
