#include "platform/posix/held_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <utility>

namespace kestrane::platform::posix {
namespace {

util::Result<void> lock_exclusively(const Descriptor& object) {
  int result;
  do {
    result = ::flock(object.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno_failure(ErrnoContext::object);
  return {};
}

// What is held already, by device and inode: a file under two names is
// locked once, as a second lock on it from here would conflict with the first.
using HeldObjects = std::set<std::pair<dev_t, ino_t>>;

// Holds `name` in `parent` (a file or folder; anything else holds nothing)
// and, for a folder when asked, everything below it.
util::Result<void> hold(int parent, const std::string& name, bool with_contents, std::vector<Descriptor>& held,
                        HeldObjects& objects) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // A name gone meanwhile is not moved.
    if (errno == ENOENT) return {};
    return errno_failure(ErrnoContext::object);
  }
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return {};
  if (!objects.emplace(status.st_dev, status.st_ino).second) return {};
  Descriptor object(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (object.get() < 0) return errno_failure(ErrnoContext::object);
  if (auto locked = lock_exclusively(object); !locked) return locked;
  const int folder = object.get();
  held.push_back(std::move(object));
  if (!S_ISDIR(status.st_mode) || !with_contents) return {};

  auto names = read_folder_names(Descriptor(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!names) return names.error();
  for (const std::string& member : *names) {
    if (auto member_held = hold(folder, member, true, held, objects); !member_held) return member_held;
  }
  return {};
}

}  // namespace

util::Result<std::vector<Descriptor>> hold_for_move(const Descriptor& parent, const std::string& name,
                                                    bool with_contents) {
  std::vector<Descriptor> held;
  HeldObjects objects;
  if (auto all_held = hold(parent.get(), name, with_contents, held, objects); !all_held) return all_held.error();
  return held;
}

}  // namespace kestrane::platform::posix
