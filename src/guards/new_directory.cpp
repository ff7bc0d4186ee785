/*
 * Maps any failure of the platform's directory creation to one code, keeping the OS number for the
 * caller.
 */
#include "guards/new_directory.h"

#include "guards/codes.h"
#include "platform/directory.h"

namespace kestrane::guards {

util::Result<void> create_new_directory(std::string_view path) {
  if (auto created = platform::create_directory(path); !created) {
    return util::ErrorCode(codes::NEW_DIRECTORY_REQUIRED, created.error().os_error);
  }
  return {};
}

}  // namespace kestrane::guards
