#include "chained_log/staging.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "chained_log/codes.h"
#include "chained_log/directory_probe.h"
#include "guards/deadline_poll.h"
#include "guards/random_id.h"
#include "platform/directory.h"
#include "util/hex.h"
#include "util/path_text.h"
#include "util/utf8.h"

namespace kestrane::chained_log {
namespace {

constexpr std::chrono::nanoseconds kRenameRetryWindow = std::chrono::milliseconds(250);
constexpr std::chrono::nanoseconds kRenameRetryInterval = std::chrono::milliseconds(10);
constexpr std::string_view kStagingMark = ".staging-";

}  // namespace

util::Result<std::string> choose_staging_path(std::string_view root) {
  const auto parent = util::parent_path(root);
  if (!parent || parent->empty()) return codes::LOG_PARENT_REQUIRED;
  const std::string_view name = util::final_name(root);
  // "." and ".." name the parent or its own parent, never a folder of their own.
  if (name == "." || name == ".." || !util::is_valid_utf8(name)) return codes::LOG_NAME_INVALID;
  const auto id = guards::random_hex_id();
  if (!id) return id.error();
  return util::join_path(*parent, std::string(name) + std::string(kStagingMark) + *id);
}

bool is_staging_suffix(std::string_view suffix) {
  return suffix.starts_with(kStagingMark) && util::is_lower_hex_id(suffix.substr(kStagingMark.size()));
}

util::Result<void> move_into_place(std::string_view staging, std::string_view root) {
  util::Result<void> outcome;
  std::optional<std::uint32_t> rename_error;
  const bool settled = guards::poll_until_deadline(kRenameRetryWindow, kRenameRetryInterval, [&] {
    const auto renamed = platform::rename_directory_replace(staging, root);
    if (renamed) return true;
    rename_error = renamed.error().os_error;
    const auto presence = probe_log_directory(root);
    if (!presence) outcome = presence.error();
    if (!presence || *presence == DirectoryPresence::absent) return !presence;
    // The root is there. Either another creator's log is, and this staging
    // directory still stands beside it, or this one was moved and only the
    // flush that makes the move survive a crash failed.
    const auto staged = probe_log_directory(staging);
    if (!staged) {
      outcome = staged.error();
    } else if (*staged == DirectoryPresence::absent) {
      outcome = util::ErrorCode(codes::STORE_FLUSH_UNCERTAIN, rename_error);
    }
    return true;
  });
  if (!settled) return util::ErrorCode(codes::LOG_CREATE_RENAME_FAILED, rename_error);
  return outcome;
}

}  // namespace kestrane::chained_log
