#include "guards/local_path.h"

#include "guards/codes.h"
#include "guards/not_found.h"
#include "platform/directory.h"
#include "platform/windows_numbers.h"
#include "util/local_path_text.h"

namespace kestrane::guards {

namespace {

// One level of the walk: `depth` names below the drive root.
util::Result<void> check_level(const util::LocalPath& local, std::size_t depth) {
  const auto attributes = platform::path_attributes_no_follow(local.text(depth));
  if (!attributes) {
    // The object may be about to be created; the folders it goes into and
    // the drive root must be there.
    if (depth == local.names.size() && depth > 0 && is_not_found(attributes.error())) return {};
    return util::ErrorCode(codes::PATH_METADATA_FAILED, attributes.error().os_error);
  }
  if ((attributes->attributes & platform::file_attribute::reparse_point) != 0) return codes::REPARSE_PATH_REFUSED;
  return {};
}

}  // namespace

util::Result<void> validate_local_path(std::string_view path) {
  const auto local = util::check_local_path_text(path);
  if (!local) return local.error();
  for (std::size_t depth = local->names.size() + 1; depth-- > 0;) {
    if (auto level = check_level(*local, depth); !level) return level;
  }
  return {};
}

util::Result<void> validate_local_member(std::string_view path) {
  const auto local = util::check_local_path_text(path);
  if (!local) return local.error();
  return check_level(*local, local->names.size());
}

}  // namespace kestrane::guards
