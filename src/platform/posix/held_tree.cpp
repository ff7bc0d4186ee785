#include "platform/posix/held_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <utility>

#ifdef KESTRANE_TEST_HOOKS
#include <functional>
#include <mutex>

#include "platform/test_hooks.h"
#endif

#ifdef KESTRANE_TEST_HOOKS
namespace kestrane::platform::test_hooks {
namespace {

struct LetGoHook {
  std::mutex mutex;
  std::function<void()> action;
};

LetGoHook& let_go_hook() {
  static LetGoHook hook;
  return hook;
}

}  // namespace

void after_each_move_let_go(std::function<void()> action) {
  LetGoHook& hook = let_go_hook();
  const std::lock_guard lock(hook.mutex);
  hook.action = std::move(action);
}

}  // namespace kestrane::platform::test_hooks
#endif

namespace kestrane::platform::posix {
namespace {

void after_let_go() {
#ifdef KESTRANE_TEST_HOOKS
  auto& hook = test_hooks::let_go_hook();
  std::function<void()> action;
  {
    const std::lock_guard lock(hook.mutex);
    action = hook.action;
  }
  // Outside the lock: the action may move folders itself.
  if (action) action();
#endif
}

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

// Holds `name` in `parent` when it is a file or folder (anything else holds
// nothing) not held already: the descriptor of a held folder, to go into
// later, or -1.
util::Result<int> hold_one(int parent, const std::string& name, HeldTree& held, HeldObjects& objects) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // A name gone meanwhile is not moved.
    if (errno == ENOENT) return -1;
    return errno_failure(ErrnoContext::object);
  }
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return -1;
  if (!objects.emplace(status.st_dev, status.st_ino).second) return -1;
  Descriptor object(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (object.get() < 0) return errno_failure(ErrnoContext::object);
  if (auto locked = lock_exclusively(object); !locked) return locked.error();
  const int folder = S_ISDIR(status.st_mode) ? object.get() : -1;
  held.add(std::move(object));
  return folder;
}

// Holds every member of the held `folder`, then what each subfolder holds.
util::Result<void> hold_contents(int folder, HeldTree& held, HeldObjects& objects) {
  auto names = read_folder_names(Descriptor(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!names) return names.error();
  std::vector<int> subfolders;
  for (const std::string& member : *names) {
    const auto subfolder = hold_one(folder, member, held, objects);
    if (!subfolder) return subfolder.error();
    if (*subfolder >= 0) subfolders.push_back(*subfolder);
  }
  for (const int subfolder : subfolders) {
    if (auto below = hold_contents(subfolder, held, objects); !below) return below;
  }
  return {};
}

}  // namespace

void HeldTree::let_go() {
  while (!held_.empty()) {
    held_.pop_back();
    after_let_go();
  }
}

util::Result<HeldTree> hold_for_move(const Descriptor& parent, const std::string& name, bool with_contents) {
  HeldTree held;
  HeldObjects objects;
  const auto folder = hold_one(parent.get(), name, held, objects);
  if (!folder) return folder.error();
  if (with_contents && *folder >= 0) {
    if (auto below = hold_contents(*folder, held, objects); !below) return below.error();
  }
  return held;
}

}  // namespace kestrane::platform::posix
