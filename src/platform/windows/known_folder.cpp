#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

util::Result<std::vector<std::uint16_t>> known_folder_units(KnownFolder, std::size_t) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace kestrane::platform::backend
