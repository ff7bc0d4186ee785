#include "guards/lock_file.h"

#include "guards/codes.h"
#include "guards/file_identity.h"
#include "guards/held_elsewhere.h"

namespace kestrane::guards {

util::Result<LockAttempt> open_lock_file(std::string_view path) {
  auto file = platform::open_file(path, platform::Access::read | platform::Access::write, platform::Share::none,
                                  platform::Disposition::open_always, platform::OpenFlags::open_reparse_point);
  if (!file) {
    if (is_held_elsewhere(file.error())) return LockAttempt{};
    return util::ErrorCode(codes::LOCK_FILE_OPEN_FAILED, file.error().os_error);
  }

  // A link planted in place of the lock file is opened as itself and refused
  // here; so is a second name that would let another path share the lock.
  const auto info = platform::file_information(*file);
  if (!info) return util::ErrorCode(codes::FILE_HANDLE_INFORMATION_FAILED, info.error().os_error);
  if (!is_single_link_regular_file(*info)) return codes::LOCK_FILE_IDENTITY_REFUSED;
  return LockAttempt{std::move(file.value())};
}

}  // namespace kestrane::guards
