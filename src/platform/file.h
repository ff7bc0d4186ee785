#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "util/bytes.h"
#include "util/result.h"

// Files opened with Windows semantics: access, share mode, disposition and
// flags, identity queries, and positioned read, write and flush. Paths are
// Windows path texts on a drive letter (`C:\ProgramData\...`); every failure is
// a platform_error carrying the Windows error number.
namespace kestrane::platform {

namespace backend {
struct Object;
struct HandleAccess;
}  // namespace backend

// An open file or folder. Closing it (dropping it) releases its share mode.
// What it holds is the backend's business alone.
class FileHandle {
 public:
  FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  bool is_open() const { return object_ != nullptr; }

 private:
  friend struct backend::HandleAccess;

  std::unique_ptr<backend::Object> object_;
};

template <typename E>
concept FlagEnum = std::is_enum_v<E> && requires {
  E::none;
};

template <FlagEnum E>
constexpr E operator|(E a, E b) {
  return static_cast<E>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
template <FlagEnum E>
constexpr bool has_flag(E set, E flag) {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) != 0;
}

// Data access. `none` asks for no access at all, which still lets the
// attributes be read: such an open never conflicts with another, and no
// access list can refuse it. `security` is the same open that also reads the
// object's security (on Windows READ_CONTROL, which an access list can
// withhold). `append` without `write` may only add to the end
// (FILE_APPEND_DATA): every write lands at the end, wherever the position was
// set. `read_control`, alone, opens for the object's security as well, but
// holds it: unless it shares deletion, nobody can rename or delete the object,
// or any folder above it, while it lives. Either backend makes it a hold that
// an open of the same object taking data access without read sharing also
// fails against: on Windows it carries the traverse (execute) right, which
// takes part in the sharing check, and on POSIX it is a shared share-mode lock
// on the file or folder. `read_control` and `security` each stand alone.
enum class Access : std::uint32_t { none = 0, read = 1, write = 2, read_control = 4, append = 8, security = 16 };
// Whether an open asks for the object's data: to read it, write it or add to it.
constexpr bool is_data_access(Access access) {
  return has_flag(access, Access::read) || has_flag(access, Access::write) || has_flag(access, Access::append);
}
// What other opens of the same file may do while this one lives.
enum class Share : std::uint32_t { none = 0, read = 1, write = 2, deletion = 4 };
enum class OpenFlags : std::uint32_t {
  none = 0,
  // A symbolic link or mount point at the final name is opened as itself.
  open_reparse_point = 1,
  // Folders can be opened (without it, a folder gives access_denied).
  backup_semantics = 2,
};
enum class Disposition { create_new, open_existing, open_always };

// Opens without ever following a link at the final name: with
// open_reparse_point the link itself is opened (its attributes carry
// reparse_point), without it the open fails with cant_access_file.
// Links in the folders above are traversed, as Windows traverses them.
// A data open takes the share-mode lock; a conflicting open of the same file,
// in this process or another, fails with sharing_violation. A created file is
// held before its name appears, so no other open can come first; it gets no
// more access than its folder lets new objects inherit; and its folder is
// flushed, so the new name survives a crash. A drive root can only be opened
// as it is (access_denied for a creating disposition).
util::Result<FileHandle> open_file(std::string_view path, Access access, Share share, Disposition disposition,
                                   OpenFlags flags);

// Creates the new file `name` inside the folder that `folder` holds, as
// open_file would create it at the folder's path with create_new, but without
// reading the path or reaching the folder again: `name` is one name
// (is_plain_name), never a path. The file is held before its name appears,
// gets what its folder lets new objects inherit, and the folder is flushed;
// whatever stands at the name, a link included, fails with file_exists and is
// never followed. `folder` is an open of a folder with data access
// (backup_semantics, Access::read); `access` is data access.
util::Result<FileHandle> create_file_in(const FileHandle& folder, std::string_view name, Access access, Share share,
                                        OpenFlags flags);

// What GetFileInformationByHandle reports.
struct FileInformation {
  std::uint32_t attributes = 0;
  std::uint64_t volume_serial = 0;
  std::uint64_t file_index = 0;
  std::uint64_t size = 0;
  std::uint32_t link_count = 0;
  // 100-nanosecond intervals since 1601-01-01 UTC.
  std::uint64_t last_write_time = 0;

  friend bool operator==(const FileInformation&, const FileInformation&) = default;
};
util::Result<FileInformation> file_information(const FileHandle& handle);

struct AttributeTagInformation {
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;
};
util::Result<AttributeTagInformation> attribute_tag_information(const FileHandle& handle);

enum class FileType { unknown, disk, character, pipe };
FileType file_type(const FileHandle& handle);

enum class SeekOrigin { begin, current, end };
// Returns the new position from the start of the file.
util::Result<std::uint64_t> seek(const FileHandle& handle, std::int64_t offset, SeekOrigin origin);
// Reads at the current position; 0 at end of file.
util::Result<std::size_t> read(const FileHandle& handle, std::span<std::uint8_t> buffer);
// Writes at the current position; may take fewer bytes than given.
util::Result<std::size_t> write(const FileHandle& handle, util::ByteView bytes);
// Writes every byte at the current position, one write after another; the
// failed write's error, or PLATFORM_CALL_FAILED without a number when a write
// takes no byte.
util::Result<void> write_all(const FileHandle& handle, util::ByteView bytes);
// Returns once the file's content and size are on disk.
util::Result<void> flush(const FileHandle& handle);
// Moves the end of the file to `length` bytes (SetEndOfFile), cutting off what
// lay beyond it; like a write, it is durable only once the file is flushed.
// The handle must have write access.
util::Result<void> set_file_length(const FileHandle& handle, std::uint64_t length);

}  // namespace kestrane::platform
