#pragma once

#include <optional>
#include <string_view>

#include "platform/file.h"
#include "util/result.h"

namespace kestrane::guards {

// A lock that is a file: held exactly as long as `handle` lives (and at most as
// long as the process). Busy, when another handle holds it, is an ordinary
// outcome and not an error.
struct LockAttempt {
  std::optional<platform::FileHandle> handle;

  bool acquired() const { return handle.has_value(); }
  bool busy() const { return !handle.has_value(); }
};

// Takes the lock file at `path`, creating it when missing. Nothing is ever
// written to a lock file and none is deleted: the next taker reuses it. The
// caller has validated the path. Errors: "LOCK_FILE_OPEN_FAILED" with the OS
// number, "FILE_HANDLE_INFORMATION_FAILED", "LOCK_FILE_IDENTITY_REFUSED" when
// the file is not a single-link regular file.
util::Result<LockAttempt> open_lock_file(std::string_view path);

}  // namespace kestrane::guards
