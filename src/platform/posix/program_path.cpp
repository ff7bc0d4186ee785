#include <unistd.h>

#include <string>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/drive_mapping.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform::backend {
namespace {

// The Windows path that maps to `host_path` under `drives_root`: its first
// name below the root is the drive letter, the rest the names on the drive.
// Only a path that maps back to itself is given.
std::optional<std::string> windows_path_of(const std::string& host_path, const std::string& drives_root) {
  const std::string prefix = drives_root + "/";
  if (host_path.size() < prefix.size() + 1 || host_path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string on_drive = host_path.substr(prefix.size());
  if (on_drive.size() > 1 && on_drive[1] != '/') return std::nullopt;
  // Drive folders are lower case; Windows writes the letter in capitals.
  const char letter = on_drive[0];
  if (letter < 'a' || letter > 'z') return std::nullopt;
  std::string path = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":\\";
  if (on_drive.size() > 2) path += on_drive.substr(2);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  const auto mapped = posix::map_drive_path(path, drives_root);
  if (!mapped || mapped->host_path != host_path) return std::nullopt;
  return path;
}

}  // namespace

util::Result<std::string> program_path() {
  std::string host_path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", host_path.data(), host_path.size());
  if (length < 0) return posix::errno_failure(posix::ErrnoContext::object);
  if (static_cast<std::size_t>(length) >= host_path.size()) return platform_error(win_error::filename_too_long);
  host_path.resize(static_cast<std::size_t>(length));
  const auto root = posix::drives_root();
  if (!root) return platform_error(win_error::path_not_found);
  auto path = windows_path_of(host_path, *root);
  if (!path) return platform_error(win_error::path_not_found);
  return std::move(*path);
}

}  // namespace kestrane::platform::backend
