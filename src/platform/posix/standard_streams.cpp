#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/backend.h"

namespace kestrane::platform::backend {
namespace {

constexpr const char* kNullDevice = "/dev/null";

bool is_open(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }

// Opens the null device as `descriptor`. Every lower number is taken by now,
// so the open gets the lowest free number, which is this one; anything else
// means some other thread opened a file meanwhile, and the place is not ours.
bool occupy(int descriptor, int flags) {
  int opened = -1;
  do {
    opened = ::open(kNullDevice, flags);
  } while (opened == -1 && errno == EINTR);
  if (opened == descriptor) return true;
  if (opened != -1) ::close(opened);
  return false;
}

}  // namespace

bool occupy_closed_standard_streams() {
  constexpr std::array<int, 3> kFlags = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (!is_open(descriptor) && !occupy(descriptor, kFlags.at(static_cast<std::size_t>(descriptor)))) return false;
  }
  return true;
}

}  // namespace kestrane::platform::backend
