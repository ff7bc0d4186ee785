#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/drive_mapping.h"
#include "platform/posix/errno_table.h"
#include "util/error_code.h"
#include "util/result.h"

// Pieces shared by the POSIX backend's files.
namespace kestrane::platform::posix {

// An owned POSIX file descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return descriptor_; }
  int release();

 private:
  int descriptor_ = -1;
};

// The platform error for the errno of the call that just failed.
util::ErrorCode errno_failure(ErrnoContext context);

// Opens the folder that holds `mapped`, following links as Windows traverses
// them; `for_flush` opens it so that it can be flushed after a change in it.
util::Result<Descriptor> open_parent_folder(const MappedPath& mapped, bool for_flush);

// The symbolic link `name` in `parent`, opened as itself; none when `name` is
// not a link.
std::optional<Descriptor> open_link_itself(const Descriptor& parent, const std::string& name);

// The names in the open folder, without "." and "..", in the order the file
// system gives them; the folder's descriptor is taken over and closed.
util::Result<std::vector<std::string>> read_folder_names(Descriptor folder);

// Flushes a folder opened with for_flush, so a name made or moved in it
// survives a crash.
util::Result<void> flush_folder(const Descriptor& folder);

}  // namespace kestrane::platform::posix
