/*
 * Implements the owned descriptor, the mapping from errno to a platform error, and folder helpers:
 * opening a parent folder, opening a link as itself, listing names, and flushing a folder. A flush
 * first checks for an injected fault, then calls fsync unless only the crash model is to learn of
 * it, and then reports the flush to the crash notes and to the barrier hook, in that order.
 */
#include "platform/posix/descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/posix/crash_notes.h"
#include "platform/posix/durable_barrier_hook.h"

namespace kestrane::platform::posix {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its closed number.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.release();
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

int Descriptor::release() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  return descriptor;
}

util::ErrorCode errno_failure(ErrnoContext context) { return platform_error(windows_error_from_errno(errno, context)); }

util::Result<Descriptor> open_parent_folder(const MappedPath& mapped, bool for_flush) {
  // fsync needs a descriptor that is truly open for reading; O_PATH only names the folder.
  const int mode = for_flush ? O_RDONLY : O_PATH;
  const int descriptor = ::open(mapped.host_parent.c_str(), mode | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return errno_failure(ErrnoContext::path);
  return Descriptor(descriptor);
}

std::optional<Descriptor> open_link_itself(const Descriptor& parent, const std::string& name) {
  Descriptor link(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (link.get() < 0 || ::fstat(link.get(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
  return link;
}

namespace {

// Closes a directory stream together with the descriptor it took over.
struct DirectoryStream {
  DIR* stream = nullptr;
  ~DirectoryStream() {
    if (stream != nullptr) ::closedir(stream);
  }
};

}  // namespace

util::Result<std::vector<std::string>> read_folder_names(Descriptor folder) {
  DirectoryStream directory{::fdopendir(folder.get())};
  if (directory.stream == nullptr) return errno_failure(ErrnoContext::listing);
  // Once fdopendir succeeds the stream owns the descriptor and closedir closes it; releasing here
  // prevents a second close.
  folder.release();
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno before each call tells the
    // two apart.
    errno = 0;
    const dirent* entry = ::readdir(directory.stream);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  if (errno != 0) return errno_failure(ErrnoContext::listing);
  return names;
}

util::Result<void> flush_folder(const Descriptor& folder) {
  if (const auto injected = detail::injected_failure(FaultKind::flush)) return platform_error(*injected);
  if (!flush_recorded_only() && ::fsync(folder.get()) != 0) return errno_failure(ErrnoContext::object);
  note_flushed(folder.get());
  note_durable_barrier(DurableBarrier::folder_flushed, folder.get());
  return {};
}

}  // namespace kestrane::platform::posix
