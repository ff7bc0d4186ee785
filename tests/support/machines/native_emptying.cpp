/*
 * Checks and carries out, on the host file system, the rule for emptying a half-made native
 * folder. Both functions map the native path to a host path through the test hooks; the check
 * collects what blocks emptying, and the emptying removes every top-level member but the two trust
 * members without consulting the check. Folders are judged by symlink_status, so a link to a
 * folder is not counted as one.
 */
#include "support/machines/native_emptying.h"

#include <filesystem>

#include "chained_log/format.h"
#include "platform/test_hooks.h"
#include "support/machines/data_root.h"
#include "util/path_text.h"

namespace kestrane::test_support {
namespace {

namespace fs = std::filesystem;

fs::path host_path(std::string_view path) { return platform::test_hooks::host_path_of(path).value(); }

bool is_folder(const fs::path& path) { return fs::is_directory(fs::symlink_status(path)); }

}  // namespace

std::vector<std::string> what_forbids_emptying_native(const localstate::DataRoots& roots) {
  const fs::path native = host_path(roots.native);
  std::vector<std::string> found;
  const fs::path ops = native / std::string(localstate::kOpsMember);
  if (is_folder(ops)) {
    // Only folders directly under ops count; plain files there do not forbid emptying.
    for (const fs::directory_entry& entry : fs::directory_iterator(ops)) {
      if (is_folder(entry.path())) found.push_back(entry.path().lexically_relative(native).string());
    }
  }
  const fs::path ledger = native / std::string(localstate::kLedgerMember);
  if (is_folder(ledger)) {
    // The ledger is searched at any depth, and a head-anchors.log counts only as a regular file
    // holding at least one byte; every found path is given relative to native.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(ledger)) {
      const bool anchors = entry.path().filename() == chained_log::kAnchorsName;
      if (anchors && entry.is_regular_file() && entry.file_size() != 0) {
        found.push_back(entry.path().lexically_relative(native).string());
      }
    }
  }
  return found;
}

void empty_native_as_the_guide_says(const localstate::DataRoots& roots) {
  for (const fs::directory_entry& entry : fs::directory_iterator(host_path(roots.native))) {
    const std::string name = entry.path().filename().string();
    if (name == localstate::kTrustUpdatesMember || name == localstate::kTrustEventsMember) continue;
    // take_away gets the data-root form of the path, not the host path used for listing.
    take_away(util::join_path(roots.native, name));
  }
}

}  // namespace kestrane::test_support
