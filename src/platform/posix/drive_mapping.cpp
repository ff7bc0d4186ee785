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
  std::vector<std::string_view> folders = util::split_at(search_path, ';');
  std::erase(folders, std::string_view());
  const auto is_drive_path = [](std::string_view folder) { return parse_drive_path(folder).has_value(); };
  if (std::none_of(folders.begin(), folders.end(), is_drive_path)) return std::string(search_path);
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
