#include <algorithm>
#include <mutex>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/last_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {
namespace {

// The process's standard-output lock. Never destroyed: a thread may still be
// stuck in a write under it while the process ends.
std::mutex& standard_output_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

constexpr DWORD kWaitForRoomMs = 1;

}  // namespace

util::Result<void> write_standard_output(util::ByteView bytes) {
  std::lock_guard lock(standard_output_lock());
  // Asked under the lock: whoever holds standard output (SetStdHandle) decides where it goes.
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return platform_error(ERROR_INVALID_HANDLE);
  // A write may take fewer bytes than it was given (a pipe in non-blocking
  // mode, a console): the rest follows until every byte is with the system.
  // A non-blocking pipe that is full takes none: wait a moment for room.
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    DWORD written = 0;
    if (!::WriteFile(output, bytes.data(), wanted, &written, nullptr)) {
      return windows::last_error_failure();
    }
    if (written == 0) ::Sleep(kWaitForRoomMs);
    bytes = bytes.subspan(written);
  }
  return {};
}

}  // namespace kestrane::platform::backend
