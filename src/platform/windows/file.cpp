#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/object.h"
#include "platform/windows/win32.h"

namespace kestrane::platform {

FileHandle::FileHandle() = default;
FileHandle::FileHandle(FileHandle&& other) noexcept = default;
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept = default;
FileHandle::~FileHandle() = default;

namespace backend {

util::Result<FileHandle> open_file(const DrivePath&, Access, Share, Disposition, OpenFlags) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}

util::Result<FileHandle> create_file_with_security(const DrivePath&, Access, Share, OpenFlags,
                                                   const util::SecurityDescriptor&) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}

util::Result<FileInformation> file_information(const FileHandle&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<AttributeTagInformation> attribute_tag_information(const FileHandle&) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
FileType file_type(const FileHandle&) { return FileType::unknown; }
util::Result<std::uint64_t> seek(const FileHandle&, std::int64_t, SeekOrigin) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<std::size_t> read(const FileHandle&, std::span<std::uint8_t>) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<std::size_t> write(const FileHandle&, util::ByteView) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}
util::Result<void> flush(const FileHandle&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }

}  // namespace backend
}  // namespace kestrane::platform
