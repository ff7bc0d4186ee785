#pragma once

#include <string_view>

#include "util/result.h"

namespace kestrane::chained_log {

enum class DirectoryPresence { absent, present };

// Whether a log directory stands at `path`, looked at without following a
// link. A missing path (or parent) is absent; a file, or a link of any kind to a
// folder, is "SEGMENTED_LOG_NOT_DIRECTORY"; a failed look is
// "SEGMENTED_LOG_METADATA_FAILED" with the OS number.
util::Result<DirectoryPresence> probe_log_directory(std::string_view path);

}  // namespace kestrane::chained_log
