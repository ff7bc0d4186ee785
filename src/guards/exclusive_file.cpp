#include "guards/exclusive_file.h"

#include "guards/codes.h"

namespace kestrane::guards {

util::Result<platform::FileHandle> open_file_exclusive(std::string_view path, ExclusiveOpen how) {
  const auto disposition =
      how == ExclusiveOpen::create_new ? platform::Disposition::create_new : platform::Disposition::open_existing;
  auto file = platform::open_file(path, platform::Access::read | platform::Access::write, platform::Share::none,
                                  disposition, platform::OpenFlags::open_reparse_point);
  if (!file) return util::ErrorCode(codes::EXCLUSIVE_FILE_OPEN_REFUSED, file.error().os_error);
  return file;
}

}  // namespace kestrane::guards
