#include "chained_log/staging.h"

#include <chrono>

#include "chained_log/directory_probe.h"
#include "chained_log/path_text.h"
#include "chained_log/random_id.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "util/utf8.h"

namespace kestrane::chained_log {
namespace {

constexpr std::chrono::nanoseconds kRenameRetryWindow = std::chrono::milliseconds(250);
constexpr std::chrono::nanoseconds kRenameRetryInterval = std::chrono::milliseconds(10);

}  // namespace

util::Result<std::string> choose_staging_path(std::string_view root) {
  const auto parent = parent_path(root);
  if (!parent || parent->empty()) return util::ErrorCode("LOG_PARENT_REQUIRED");
  const std::string_view name = final_name(root);
  // "." and ".." name the parent or its own parent, never a folder of their own.
  if (name == "." || name == ".." || !util::is_valid_utf8(name)) return util::ErrorCode("LOG_NAME_INVALID");
  const auto id = random_hex_id();
  if (!id) return id.error();
  return join_path(*parent, std::string(name) + ".staging-" + *id);
}

util::Result<void> move_into_place(std::string_view staging, std::string_view root) {
  const auto start = platform::monotonic_now();
  for (;;) {
    const auto renamed = platform::rename_directory_replace(staging, root);
    if (renamed) return {};
    const auto presence = probe_log_directory(root);
    if (!presence) return presence.error();
    if (*presence == DirectoryPresence::present) return {};
    if (platform::monotonic_now() - start >= kRenameRetryWindow) {
      return util::ErrorCode("LOG_CREATE_RENAME_FAILED", renamed.error().os_error);
    }
    platform::sleep_for(kRenameRetryInterval);
  }
}

}  // namespace kestrane::chained_log
