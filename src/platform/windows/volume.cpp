/*
 * Opens a drive's volume device and flushes its buffers to disk, returning the last Windows error
 * when a system call fails and skipping the flush when the flush policy says so.
 */
#include <string>

#include "platform/backend.h"
#include "platform/windows/flush_policy.h"
#include "platform/windows/last_error.h"
#include "platform/windows/object.h"

namespace kestrane::platform::backend {

// "\\.\X:", opened to be flushed: reading and writing, sharing both, no flags.
util::Result<FileHandle> open_volume(char drive) {
  std::wstring volume = L"\\\\.\\X:";
  // Index 4 is the X placeholder; a lowercase drive such as 'c' becomes 'C'.
  volume[4] = static_cast<wchar_t>(drive - 'a' + 'A');
  const HANDLE opened = ::CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return windows::last_error_failure();
  return HandleAccess::adopt(Object(opened));
}

util::Result<void> flush_volume(const FileHandle& volume) {
  // Checked first, so success comes back at once without any system call touching the disk.
  if (windows::flush_skips_disk) return {};
  if (!::FlushFileBuffers(windows::handle_of(volume))) return windows::last_error_failure();
  return {};
}

}  // namespace kestrane::platform::backend
