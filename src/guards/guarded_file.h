#pragma once

#include <cstdint>
#include <string_view>

#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::guards {

// Reads a whole small file that another party installed and proves that what
// was read is one regular file with a single link, at most `bound` bytes, read
// completely and unchanged while it was read. The path is validated first.
// Errors: those of validate_local_path, "GUARDED_FILE_OPEN_FAILED",
// "FILE_HANDLE_INFORMATION_FAILED", "GUARDED_FILE_TYPE_LINK_OR_BOUND",
// "GUARDED_FILE_READ_FAILED", "GUARDED_FILE_CHANGED_DURING_READ".
util::Result<util::Bytes> read_guarded_file(std::string_view path, std::uint64_t bound);

}  // namespace kestrane::guards
