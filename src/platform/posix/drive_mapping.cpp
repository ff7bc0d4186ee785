#include "platform/posix/drive_mapping.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "util/text_forms.h"

namespace kestrane::platform::posix {
namespace {

std::string join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

// Whether a search path text has what only a Windows one has: a backslash, a
// ';', or a drive letter and its colon where a folder begins, at the start or
// after a ':' (the host would read the letter as a folder of the working
// folder). A host search path of absolute folders has none of these.
bool looks_like_windows_search_path(std::string_view search_path) {
  if (search_path.find_first_of("\\;") != std::string_view::npos) return true;
  const std::vector<std::string_view> entries = util::split_at(search_path, ':');
  // Every entry but the last is followed by a ':'.
  return std::any_of(entries.begin(), entries.end() - 1,
                     [](std::string_view entry) { return entry.size() == 1 && util::is_ascii_letter(entry.front()); });
}

}  // namespace

std::optional<MappedPath> map_to_host(const DrivePath& path, std::string_view drives_root) {
  if (drives_root.empty() || drives_root.front() != '/') return std::nullopt;
  MappedPath mapped;
  mapped.host_parent = std::string(drives_root);
  mapped.name = std::string(1, path.drive);
  mapped.host_path = join(drives_root, mapped.name);
  mapped.drive_root = path.is_drive_root();
  for (const std::string& name : path.names) {
    mapped.host_parent = mapped.host_path;
    mapped.name = name;
    mapped.host_path = join(mapped.host_parent, name);
  }
  return mapped;
}

std::optional<MappedPath> map_drive_path(std::string_view path, std::string_view drives_root) {
  const auto parsed = parse_drive_path(path);
  if (!parsed) return std::nullopt;
  return map_to_host(*parsed, drives_root);
}

std::optional<std::string> host_search_path(std::string_view search_path, std::string_view drives_root) {
  if (!looks_like_windows_search_path(search_path)) return std::string(search_path);
  std::vector<std::string_view> folders = util::split_at(search_path, ';');
  std::erase(folders, std::string_view());
  // No folder at all would give an empty search path, which names the working folder.
  if (folders.empty()) return std::nullopt;
  std::string host;
  for (const std::string_view folder : folders) {
    const auto mapped = map_drive_path(folder, drives_root);
    if (!mapped || mapped->host_path.find(':') != std::string::npos) return std::nullopt;
    if (!host.empty()) host += ':';
    host += mapped->host_path;
  }
  return host;
}

std::optional<std::string> drives_root() {
#ifdef KESTRANE_TEST_HOOKS
  if (const char* test_root = std::getenv("KESTRANE_TEST_DRIVES_ROOT"); test_root != nullptr) {
    if (*test_root == '/') return std::string(test_root);
    return std::nullopt;  // a test that set a root it cannot use must not reach the real one
  }
#endif
  return std::string(KESTRANE_POSIX_DRIVES_ROOT);
}

std::optional<MappedPath> map_path(const DrivePath& path) {
  const auto root = drives_root();
  if (!root) return std::nullopt;
  return map_to_host(path, *root);
}

}  // namespace kestrane::platform::posix
