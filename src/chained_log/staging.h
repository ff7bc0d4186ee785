#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

// A log or segment that must never be seen under its final name half made is
// built under a staging name beside it and then renamed into place. Staging
// directories are never removed: one whose rename failed, or lost to another
// creator, or whose builder was stopped, stays where it is.
namespace kestrane::chained_log {

// `root`'s name, ".staging-" and 32 fresh random hex characters, in the same
// parent. "LOG_PARENT_REQUIRED" for a root without a parent folder,
// "LOG_NAME_INVALID" when its name is "." or ".." or not valid Unicode,
// "RANDOM_FAILED".
util::Result<std::string> choose_staging_path(std::string_view root);

// Whether `suffix` is what choose_staging_path puts after a root's name:
// ".staging-" and 32 lower-case hex characters.
bool is_staging_suffix(std::string_view suffix);

// Renames the complete `staging` directory to `root`. When the rename fails
// but `root` is there (another creator won, or it existed already) there is
// nothing left to do; while it is absent the rename is tried again every 10 ms
// for 250 ms, then "LOG_CREATE_RENAME_FAILED" with the last rename's OS number.
// A rename that took place but whose folder flush failed may not survive a
// crash, so the log may vanish: "STORE_FLUSH_UNCERTAIN" with the flush's number.
util::Result<void> move_into_place(std::string_view staging, std::string_view root);

}  // namespace kestrane::chained_log
