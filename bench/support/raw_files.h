#pragma once

// The raw side's work with files, the least the product's own file work could
// be: plain files appended to and flushed as a log appends a frame, and files
// read whole. Each lives in the fresh folder of the run on C: (bench_root).

#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "support/side_by_side.h"
#include "util/bytes.h"
#include "util/path_text.h"

namespace kestrane::bench {

// A path in the run's folder that nothing has used.
inline std::string fresh_path() { return util::join_path(bench_root(), random_id()); }

// A new empty file at `path`, which this handle alone reads and writes.
inline platform::FileHandle new_plain_file(std::string_view path) {
  return checked(platform::open_file(path, platform::Access::read | platform::Access::write, platform::Share::none,
                                     platform::Disposition::create_new, platform::OpenFlags::open_reparse_point),
                 "plain file");
}

// `bytes` added at the end of `file` and flushed, as a log appends a frame.
inline void append_flushed(const platform::FileHandle& file, util::ByteView bytes) {
  checked(platform::seek(file, 0, platform::SeekOrigin::end), "seek");
  checked(platform::write_all(file, bytes), "write");
  checked(platform::flush(file), "flush");
}

inline util::Bytes read_whole(std::string_view path) {
  const platform::FileHandle file =
      checked(platform::open_file(path, platform::Access::read, platform::Share::read,
                                  platform::Disposition::open_existing, platform::OpenFlags::open_reparse_point),
              "open");
  const auto info = checked(platform::file_information(file), "size");
  util::Bytes content(info.size);
  std::size_t filled = 0;
  while (filled < content.size()) filled += checked(platform::read(file, std::span(content).subspan(filled)), "read");
  return content;
}

}  // namespace kestrane::bench
