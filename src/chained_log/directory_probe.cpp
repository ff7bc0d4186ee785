/*
 * Tells whether a plain directory stands at a path, reading its attributes without following a
 * link.
 */
#include "chained_log/directory_probe.h"

#include "chained_log/codes.h"
#include "chained_log/platform_failure.h"
#include "chained_log/reparse.h"
#include "guards/not_found.h"
#include "platform/directory.h"

namespace kestrane::chained_log {

util::Result<DirectoryPresence> probe_log_directory(std::string_view path) {
  const auto info = platform::path_attributes_no_follow(path);
  if (!info) {
    // Only a not-found answer means absent; any other failure keeps its OS number under the
    // metadata code.
    if (guards::is_not_found(info.error())) return DirectoryPresence::absent;
    return recode(info.error(), codes::SEGMENTED_LOG_METADATA_FAILED);
  }
  if (!is_plain_directory(*info)) return codes::SEGMENTED_LOG_NOT_DIRECTORY;
  return DirectoryPresence::present;
}

}  // namespace kestrane::chained_log
