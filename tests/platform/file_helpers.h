/*
 * Helpers for the platform tests: fixed open_file argument sets, a reduction of a Result to its
 * Windows error number so EXPECT_EQ can compare it with win_error values, and a reader that
 * returns a handle's whole content.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/directory.h"
#include "platform/file.h"
#include "support/machines/drive_files.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::platform::testing {

using test_support::bytes_of;
using test_support::make_file;
using test_support::make_folder;

// Lets other opens read, write or delete alongside this one.
constexpr Share share_all = Share::read | Share::write | Share::deletion;

// The Windows error a failed call carries; none when it succeeded.
template <typename T>
std::optional<std::uint32_t> error_of(const util::Result<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error().os_error;
}

// Read and write with no sharing, and open_reparse_point so a link opens as itself, not as its
// target.
inline util::Result<FileHandle> open_exclusive(std::string_view path, Disposition disposition) {
  return open_file(path, Access::read | Access::write, Share::none, disposition, OpenFlags::open_reparse_point);
}

// No data access and full sharing; backup_semantics is what lets a folder open here.
inline util::Result<FileHandle> open_attributes(std::string_view path) {
  return open_file(path, Access::none, share_all, Disposition::open_existing,
                   OpenFlags::open_reparse_point | OpenFlags::backup_semantics);
}

// The whole content from the start of the file.
inline util::Bytes read_all(const FileHandle& handle) {
  util::Bytes content;
  // Rewinds first, so a position left by earlier reads or writes does not shorten the result.
  EXPECT_TRUE(seek(handle, 0, SeekOrigin::begin));
  std::uint8_t buffer[256];
  for (;;) {
    const auto count = read(handle, buffer);
    // A failed read ends the loop just as end of file does, so the content read so far is
    // returned.
    if (!count || *count == 0) break;
    content.insert(content.end(), buffer, buffer + *count);
  }
  return content;
}

}  // namespace kestrane::platform::testing
