#include "activation/parent_directories.h"

#include <optional>
#include <string>

#include "activation/codes.h"
#include "guards/codes.h"
#include "guards/local_path.h"
#include "platform/windows_numbers.h"
#include "util/path_text.h"

namespace kestrane::activation {

util::Result<platform::FileHandle> hold_directory(std::string_view path) {
  // A data open that lets others read and write but never delete: while it
  // lives the folder can be neither deleted nor moved. It is opened as
  // itself, never through a link at its name.
  return platform::open_file(path, platform::Access::read, platform::Share::read | platform::Share::write,
                             platform::Disposition::open_existing,
                             platform::OpenFlags::backup_semantics | platform::OpenFlags::open_reparse_point);
}

util::Result<std::vector<platform::FileHandle>> hold_parent_directories(std::string_view path) {
  if (auto guarded = guards::validate_local_path(path); !guarded) return guarded.error();
  std::vector<platform::FileHandle> held;
  for (auto ancestor = util::parent_path(path); ancestor && !ancestor->empty();
       ancestor = util::parent_path(*ancestor)) {
    auto handle = hold_directory(*ancestor);
    if (!handle) return util::ErrorCode(codes::PACKAGE_PARENT_HOLD);
    const auto information = platform::file_information(*handle);
    if (!information) return util::ErrorCode(guards::codes::FILE_HANDLE_INFORMATION_FAILED);
    if ((information->attributes & platform::file_attribute::directory) == 0 ||
        (information->attributes & platform::file_attribute::reparse_point) != 0) {
      return util::ErrorCode(codes::PACKAGE_PARENT_REPARSE_OR_TYPE);
    }
    held.push_back(std::move(*handle));
  }
  return held;
}

}  // namespace kestrane::activation
