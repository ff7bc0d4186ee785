#pragma once

// Files and folders on the test's private drives, made through the platform
// seam. A fixture that cannot be built is a broken test: it aborts.

#include <cstdlib>
#include <string_view>

#include "platform/directory.h"
#include "platform/file.h"
#include "util/bytes.h"

namespace kestrane::util::guard_files {

inline void make_folder(std::string_view path) {
  if (!platform::create_directory(path)) std::abort();
}

inline void make_file(std::string_view path, std::string_view content) {
  const auto file = platform::open_file(path, platform::Access::write, platform::Share::none,
                                        platform::Disposition::create_new, platform::OpenFlags::none);
  if (!file) std::abort();
  ByteView rest = as_bytes(content);
  while (!rest.empty()) {
    const auto written = platform::write(*file, rest);
    if (!written || *written == 0) std::abort();
    rest = rest.subspan(*written);
  }
}

// The file's whole content, read without any guard.
inline std::string read_plain(std::string_view path) {
  const auto file = platform::open_file(path, platform::Access::read, platform::Share::read | platform::Share::write,
                                        platform::Disposition::open_existing, platform::OpenFlags::none);
  if (!file) std::abort();
  std::string content;
  std::uint8_t buffer[4096];
  for (;;) {
    const auto count = platform::read(*file, buffer);
    if (!count) std::abort();
    if (*count == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer), *count);
  }
}

}  // namespace kestrane::util::guard_files
