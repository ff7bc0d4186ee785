#include "guards/local_path.h"

#include "guards/codes.h"
#include "guards/not_found.h"
#include "platform/directory.h"
#include "platform/windows_numbers.h"
#include "util/local_path_text.h"

namespace kestrane::guards {

util::Result<void> validate_local_path(std::string_view path) {
  const auto local = util::check_local_path_text(path);
  if (!local) return local.error();

  const std::size_t object_depth = local->names.size();
  for (std::size_t depth = object_depth + 1; depth-- > 0;) {
    const auto attributes = platform::path_attributes_no_follow(local->text(depth));
    if (!attributes) {
      // The object may be about to be created; the folders it goes into and
      // the drive root must be there.
      if (depth == object_depth && depth > 0 && is_not_found(attributes.error())) continue;
      return util::ErrorCode(codes::PATH_METADATA_FAILED, attributes.error().os_error);
    }
    if ((attributes->attributes & platform::file_attribute::reparse_point) != 0) {
      return codes::REPARSE_PATH_REFUSED;
    }
  }
  return {};
}

}  // namespace kestrane::guards
