// Feeds arbitrary path texts to the drive mapping; whatever it accepts must name
// something inside the drive's folder, reached by plain names only, and split
// into a parent and a name that join back to the whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/drive_mapping.h"

namespace {

constexpr std::string_view root = "/srv/drives";

bool has_dot_step(std::string_view host_path) {
  std::size_t start = 0;
  while (start <= host_path.size()) {
    std::size_t end = host_path.find('/', start);
    if (end == std::string_view::npos) end = host_path.size();
    const std::string_view step = host_path.substr(start, end - start);
    if (step == "." || step == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto mapped = kestrane::platform::posix::map_drive_path(path, root);
  if (!mapped) return 0;
  const std::string& host = mapped->host_path;
  const std::string drive_folder = std::string(root) + "/" + static_cast<char>(path[0] | 0x20);
  if (host != drive_folder && host.rfind(drive_folder + "/", 0) != 0) std::abort();
  if (has_dot_step(host) || host.find('\0') != std::string::npos) std::abort();
  if (mapped->host_parent + "/" + mapped->name != host) std::abort();
  if (mapped->drive_root != (host == drive_folder)) std::abort();
  return 0;
}
