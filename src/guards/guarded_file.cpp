/*
 * Validates a path, opens it for reading with only read sharing, and checks that it is a
 * single-link regular file within the bound. It then reads up to one byte past the bound and takes
 * the file's identity again, refusing the bytes unless identity, size and read length all match.
 */
#include "guards/guarded_file.h"

#include "guards/bounded_read.h"
#include "guards/codes.h"
#include "guards/file_identity.h"
#include "guards/local_path.h"
#include "platform/file.h"

namespace kestrane::guards {
namespace {

// A failed query becomes FILE_HANDLE_INFORMATION_FAILED with the OS number.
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

  // One byte over the bound exposes growth: with bound 100 and size 100, a file grown to 150 reads
  // 101 bytes, which fails the size check. UINT64_MAX is kept as is to avoid overflow.
  const std::uint64_t limit = bound == UINT64_MAX ? bound : bound + 1;
  auto bytes = read_at_most(*file, before->size, limit);
  if (!bytes) return util::ErrorCode(codes::GUARDED_FILE_READ_FAILED, bytes.error().os_error);

  const auto after = information(*file);
  if (!after) return after.error();
  if (!is_same_single_link_file(*before, *after) || bytes->size() != before->size) {
    return codes::GUARDED_FILE_CHANGED_DURING_READ;
  }
  return bytes;
}

}  // namespace kestrane::guards
