#include "chained_log/file_io.h"

#include "chained_log/codes.h"
#include "chained_log/platform_failure.h"
#include "chained_log/reparse.h"
#include "platform/windows_numbers.h"

namespace kestrane::chained_log {
namespace {

util::Result<bool> is_readable_kind(const platform::FileHandle& file, const platform::FileInformation& info) {
  if ((info.attributes & platform::file_attribute::directory) != 0) return false;
  if ((info.attributes & platform::file_attribute::reparse_point) == 0) return true;
  const auto tag = platform::attribute_tag_information(file);
  if (!tag) return recode(tag.error(), codes::FILE_METADATA_FAILED);
  return !is_name_surrogate(tag->reparse_tag);
}

}  // namespace

util::Result<void> write_and_flush(const platform::FileHandle& file, util::ByteView bytes) {
  if (auto written = platform::write_all(file, bytes); !written) {
    return recode(written.error(), codes::STORE_WRITE_UNCERTAIN);
  }
  if (auto flushed = platform::flush(file); !flushed) return recode(flushed.error(), codes::STORE_FLUSH_UNCERTAIN);
  return {};
}

util::Result<util::Bytes> read_bounded_file(const platform::FileHandle& file, std::uint64_t bound) {
  ReadBuffer content;
  if (auto read = read_bounded_file(file, bound, content); !read) return read.error();
  return util::Bytes(content.begin(), content.end());
}

util::Result<void> read_bounded_file(const platform::FileHandle& file, std::uint64_t bound, ReadBuffer& content) {
  const auto info = platform::file_information(file);
  if (!info) return recode(info.error(), codes::FILE_METADATA_FAILED);
  const auto readable = is_readable_kind(file, *info);
  if (!readable) return readable.error();
  if (!*readable || info->size > bound) return codes::FILE_BOUND_OR_TYPE_INVALID;
  if (auto moved = platform::seek(file, 0, platform::SeekOrigin::begin); !moved) {
    return recode(moved.error(), codes::FILE_SEEK_FAILED);
  }
  // One byte of room past the queried size shows a file that grew meanwhile,
  // and never more than bound + 1 bytes are read.
  const auto room = static_cast<std::size_t>(info->size) + 1;
  // A buffer too small is let go before a larger one is taken, so the two
  // never stand side by side and nothing is copied across.
  if (content.capacity() < room) content = ReadBuffer();
  content.resize(room);
  std::size_t filled = 0;
  while (filled < content.size()) {
    const auto got = platform::read(file, std::span(content).subspan(filled));
    if (!got) return recode(got.error(), codes::FILE_READ_FAILED);
    if (*got == 0) break;
    filled += *got;
  }
  if (filled != info->size) return codes::FILE_LENGTH_CHANGED_OR_OVER_LIMIT;
  content.resize(filled);
  return {};
}

}  // namespace kestrane::chained_log
