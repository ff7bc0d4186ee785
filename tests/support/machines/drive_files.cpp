/*
 * Writes and reads files on the private drives through the platform file layer, under gtest
 * checks. Writers open the file with no sharing, loop until every byte is written, then flush;
 * readers share read and write and read in 4096-byte chunks until a zero-length read. A failed
 * step records a gtest failure and the function returns what it has, so callers go on with an
 * empty or partial result.
 */
#include "support/machines/drive_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>

#include "platform/directory.h"
#include "platform/file.h"

namespace kestrane::test_support {

void make_folder(std::string_view path) { EXPECT_TRUE(platform::create_directory(path)) << path; }

namespace {

platform::FileHandle open_for_writing(std::string_view path, platform::Disposition disposition) {
  auto file = platform::open_file(path, platform::Access::read | platform::Access::write, platform::Share::none,
                                  disposition, platform::OpenFlags::open_reparse_point);
  // On failure the test is marked failed and an empty handle is returned, which callers check with
  // is_open before writing.
  EXPECT_TRUE(file) << path;
  return file ? std::move(*file) : platform::FileHandle();
}

void write_and_flush(const platform::FileHandle& file, std::string_view path, util::ByteView content) {
  // A write may take only part of the content; the view advances by the count written until
  // nothing is left, and a zero count counts as failure so the loop cannot spin.
  while (!content.empty()) {
    const auto written = platform::write(file, content);
    ASSERT_TRUE(written && *written > 0) << path;
    content = content.subspan(*written);
  }
  ASSERT_TRUE(platform::flush(file)) << path;
}

}  // namespace

void make_file(std::string_view path, util::ByteView content) {
  const platform::FileHandle file = open_for_writing(path, platform::Disposition::create_new);
  // create_new fails when the name is taken, so an existing file is never overwritten.
  if (file.is_open()) write_and_flush(file, path, content);
}

void rewrite_file(std::string_view path, util::ByteView content) {
  const platform::FileHandle file = open_for_writing(path, platform::Disposition::open_existing);
  if (!file.is_open()) return;
  // Truncating to zero first means shorter content leaves none of the old bytes behind.
  ASSERT_TRUE(platform::set_file_length(file, 0)) << path;
  write_and_flush(file, path, content);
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
    // A zero count is end of file; a failed read returns the bytes read so far.
    if (!count || *count == 0) return content;
    content.insert(content.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }
}

std::string read_text(std::string_view path) {
  const util::Bytes content = read_file(path);
  return std::string(content.begin(), content.end());
}

// Because attributes are read without following links, a link whose target is gone still counts as
// present.
bool path_exists(std::string_view path) { return platform::path_attributes_no_follow(path).ok(); }

util::Bytes bytes_of(std::string_view text) {
  const util::ByteView view = util::as_bytes(text);
  return util::Bytes(view.begin(), view.end());
}

}  // namespace kestrane::test_support
