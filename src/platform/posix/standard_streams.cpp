#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/backend.h"

namespace kestrane::platform::backend {
namespace {

// What each standard descriptor is given when the process starts without it.
// Input ends at once and errors go nowhere; output goes to a device every
// write to fails, so an answer is never taken as delivered when nothing could
// read it (a Windows process started without it fails its writes too).
struct StandIn {
  const char* device;
  int flags;
};
constexpr std::array<StandIn, 3> kStandIns = {{
    {"/dev/null", O_RDONLY},
    {"/dev/full", O_WRONLY},
    {"/dev/null", O_WRONLY},
}};

bool is_open(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }

// Opens the stand-in device as `descriptor`. Every lower number is taken by
// now, so the open gets the lowest free number, which is this one; anything
// else means some other thread opened a file meanwhile, and the place is not
// ours.
bool occupy(int descriptor, const StandIn& stand_in) {
  int opened = -1;
  do {
    opened = ::open(stand_in.device, stand_in.flags);
  } while (opened == -1 && errno == EINTR);
  if (opened == descriptor) return true;
  if (opened != -1) ::close(opened);
  return false;
}

}  // namespace

bool occupy_closed_standard_streams() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (!is_open(descriptor) && !occupy(descriptor, kStandIns.at(static_cast<std::size_t>(descriptor)))) return false;
  }
  return true;
}

}  // namespace kestrane::platform::backend
