/*
 * Creates a directory at the path and turns any platform failure into NEW_DIRECTORY_REQUIRED,
 * carrying the operating-system error.
 */
#include "util/new_directory.h"

#include "platform/directory.h"

namespace kestrane::util {

Result<void> create_new_directory(std::string_view path) {
  if (auto created = platform::create_directory(path); !created) {
    return ErrorCode("NEW_DIRECTORY_REQUIRED", created.error().os_error);
  }
  return {};
}

}  // namespace kestrane::util
