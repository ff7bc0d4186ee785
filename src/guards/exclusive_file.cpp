/*
 * Opens and creates files with no sharing and without following reparse points, turning every open
 * failure into EXCLUSIVE_FILE_OPEN_REFUSED with the OS number. A folder is held with full sharing
 * so that create_file_exclusive_in can make new files relative to that handle rather than by path.
 */
#include "guards/exclusive_file.h"

#include "guards/codes.h"

namespace kestrane::guards {

util::Result<platform::FileHandle> open_file_exclusive(std::string_view path, ExclusiveOpen how) {
  const auto disposition =
      how == ExclusiveOpen::create_new ? platform::Disposition::create_new : platform::Disposition::open_existing;
  // Share none refuses any other handle while this one lives, and open_reparse_point opens a link
  // as itself.
  auto file = platform::open_file(path, platform::Access::read | platform::Access::write, platform::Share::none,
                                  disposition, platform::OpenFlags::open_reparse_point);
  if (!file) return util::ErrorCode(codes::EXCLUSIVE_FILE_OPEN_REFUSED, file.error().os_error);
  return file;
}

util::Result<platform::FileHandle> hold_folder_for_creates(std::string_view path) {
  using platform::Share;
  // backup_semantics is what lets the system open a folder as a handle; sharing read, write and
  // delete refuses no other opener.
  auto folder = platform::open_file(path, platform::Access::read, Share::read | Share::write | Share::deletion,
                                    platform::Disposition::open_existing, platform::OpenFlags::backup_semantics);
  if (!folder) return util::ErrorCode(codes::EXCLUSIVE_FILE_OPEN_REFUSED, folder.error().os_error);
  return folder;
}

util::Result<platform::FileHandle> create_file_exclusive_in(const platform::FileHandle& folder, std::string_view name) {
  // Created relative to the held folder handle, so the folder's path is not resolved again.
  auto file = platform::create_file_in(folder, name, platform::Access::read | platform::Access::write,
                                       platform::Share::none, platform::OpenFlags::open_reparse_point);
  if (!file) return util::ErrorCode(codes::EXCLUSIVE_FILE_OPEN_REFUSED, file.error().os_error);
  return file;
}

}  // namespace kestrane::guards
