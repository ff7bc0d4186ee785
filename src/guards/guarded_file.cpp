#include "guards/guarded_file.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "guards/codes.h"
#include "guards/file_identity.h"
#include "guards/local_path.h"
#include "platform/file.h"

namespace kestrane::guards {
namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

bool same_identity(const platform::FileInformation& before, const platform::FileInformation& after) {
  return after.attributes == before.attributes && after.volume_serial == before.volume_serial &&
         after.file_index == before.file_index && after.size == before.size && after.link_count == 1 &&
         after.last_write_time == before.last_write_time;
}

// Reads until end of file but never more than `limit` bytes, so a file that
// grows while it is read cannot make the read unbounded.
util::Result<util::Bytes> read_at_most(const platform::FileHandle& file, std::uint64_t expected_size,
                                       std::uint64_t limit) {
  util::Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(expected_size));
  while (bytes.size() < limit) {
    const std::size_t start = bytes.size();
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, limit - start));
    bytes.resize(start + chunk);
    const auto count = platform::read(file, std::span<std::uint8_t>(bytes).subspan(start, chunk));
    if (!count) return util::ErrorCode(codes::GUARDED_FILE_READ_FAILED, count.error().os_error);
    bytes.resize(start + *count);
    if (*count == 0) break;
  }
  return bytes;
}

util::Result<platform::FileInformation> information(const platform::FileHandle& file) {
  auto info = platform::file_information(file);
  if (!info) return util::ErrorCode(codes::FILE_HANDLE_INFORMATION_FAILED, info.error().os_error);
  return info;
}

}  // namespace

util::Result<util::Bytes> read_guarded_file(std::string_view path, std::uint64_t bound) {
  if (auto valid = validate_local_path(path); !valid) return valid.error();

  // Others may read it meanwhile, but nobody may write, rename or delete it.
  const auto file = platform::open_file(path, platform::Access::read, platform::Share::read,
                                        platform::Disposition::open_existing, platform::OpenFlags::open_reparse_point);
  if (!file) return util::ErrorCode(codes::GUARDED_FILE_OPEN_FAILED, file.error().os_error);

  const auto before = information(*file);
  if (!before) return before.error();
  if (!is_single_link_regular_file(*before) || before->size > bound) {
    return codes::GUARDED_FILE_TYPE_LINK_OR_BOUND;
  }

  const std::uint64_t limit = bound == UINT64_MAX ? bound : bound + 1;
  auto bytes = read_at_most(*file, before->size, limit);
  if (!bytes) return bytes.error();

  const auto after = information(*file);
  if (!after) return after.error();
  if (!same_identity(*before, *after) || bytes->size() != before->size) {
    return codes::GUARDED_FILE_CHANGED_DURING_READ;
  }
  return bytes;
}

}  // namespace kestrane::guards
