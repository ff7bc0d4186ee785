#include "support/machines/drive_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/directory.h"
#include "platform/file.h"

namespace kestrane::test_support {

void make_folder(std::string_view path) { EXPECT_TRUE(platform::create_directory(path)) << path; }

void make_file(std::string_view path, util::ByteView content) {
  const auto file = platform::open_file(path, platform::Access::read | platform::Access::write, platform::Share::none,
                                        platform::Disposition::create_new, platform::OpenFlags::open_reparse_point);
  ASSERT_TRUE(file) << path;
  while (!content.empty()) {
    const auto written = platform::write(*file, content);
    ASSERT_TRUE(written && *written > 0) << path;
    content = content.subspan(*written);
  }
  ASSERT_TRUE(platform::flush(*file)) << path;
}

void make_file(std::string_view path, std::string_view content) { make_file(path, util::as_bytes(content)); }

util::Bytes read_file(std::string_view path) {
  const auto file = platform::open_file(path, platform::Access::read, platform::Share::read | platform::Share::write,
                                        platform::Disposition::open_existing, platform::OpenFlags::none);
  EXPECT_TRUE(file) << path;
  util::Bytes content;
  if (!file) return content;
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    const auto count = platform::read(*file, buffer);
    EXPECT_TRUE(count) << path;
    if (!count || *count == 0) return content;
    content.insert(content.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }
}

std::string read_text(std::string_view path) {
  const util::Bytes content = read_file(path);
  return std::string(content.begin(), content.end());
}

bool path_exists(std::string_view path) { return platform::path_attributes_no_follow(path).ok(); }

util::Bytes bytes_of(std::string_view text) {
  const util::ByteView view = util::as_bytes(text);
  return util::Bytes(view.begin(), view.end());
}

}  // namespace kestrane::test_support
