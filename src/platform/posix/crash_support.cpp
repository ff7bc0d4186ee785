/*
 * In test builds, reads the whole drives tree into a TreeImage and can write such an image back,
 * so that a crash model can capture the disk and later put in place what a power cut would leave.
 * Reading walks folders depth first: each folder's entry list (names, owner, mode, ACLs, link
 * targets) and each regular file's content are stored in flat maps keyed by device and inode.
 * Writing first empties the drives root, then remakes entries from the image, restoring security
 * after contents. The exported note functions pass writes, length changes and flushes to the
 * detail recorder only while it records. Every host failure ends through fail_test_tool.
 */
#include "platform/posix/crash_notes.h"

#ifdef KESTRANE_TEST_HOOKS

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/drive_mapping.h"
#include "platform/posix/sid_mapping.h"
#include "platform/posix/test_tool_failure.h"

namespace kestrane::platform {
namespace posix {
namespace {

using detail::EntryKind;
using detail::ObjectKey;
using detail::TreeEntry;
using detail::TreeImage;

// Device and inode together name one object, so hard links to one file share one key and one
// content entry in the image.
ObjectKey key_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::string link_target(int folder, const std::string& name) {
  // Allows up to 4096 bytes; a result that fills the whole buffer cannot be told from a cut-off
  // target and is treated as failure, and readlinkat adds no terminator, hence the resize.
  std::string target(4096, '\0');
  const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) fail_test_tool("crash model: readlinkat");
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// The value of the ACL attribute `attribute` of `name` in `folder`; none when it has none.
std::optional<util::Bytes> acl_of(int folder, const std::string& name, const char* attribute) {
  // Going through /proc/self/fd resolves the name relative to `folder`, and lgetxattr reads the
  // attributes of a link itself rather than of its target.
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  // A first call without a buffer returns the value's size; the second call must return exactly
  // that size or it is treated as failure.
  const ssize_t size = ::lgetxattr(path.c_str(), attribute, nullptr, 0);
  if (size < 0) {
    // No such attribute, and a file system without extended attributes, both mean no ACL.
    if (errno == ENODATA || errno == EOPNOTSUPP) return std::nullopt;
    fail_test_tool("crash model: lgetxattr");
  }
  util::Bytes value(static_cast<std::size_t>(size));
  if (::lgetxattr(path.c_str(), attribute, value.data(), value.size()) != size)
    fail_test_tool("crash model: lgetxattr");
  return value;
}

// The files, folders and links in `folder`; other kinds of object (pipes) are
// not kept.
std::vector<TreeEntry> entries_of(int folder) {
  // The listing gets its own descriptor because read_folder_names takes over and closes the one it
  // is given, while `folder` stays in use for fstatat below.
  auto names = read_folder_names(Descriptor(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!names) fail_test_tool("crash model: listing a folder");
  std::vector<TreeEntry> entries;
  for (std::string& name : *names) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) fail_test_tool("crash model: fstatat");
    // The mode keeps the permission, setuid, setgid and sticky bits and drops the type bits; kind
    // starts as file and is corrected below.
    TreeEntry entry{name,        key_of(status), EntryKind::file, static_cast<std::uint32_t>(status.st_mode) & 07777u,
                    {},          status.st_uid,  status.st_gid,   std::nullopt,
                    std::nullopt};
    // Links carry no ACL of their own, and only folders get a default ACL.
    if (!S_ISLNK(status.st_mode)) entry.access_acl = acl_of(folder, name, access_acl_attribute);
    if (S_ISDIR(status.st_mode)) {
      entry.kind = EntryKind::folder;
      entry.default_acl = acl_of(folder, name, default_acl_attribute);
    } else if (S_ISLNK(status.st_mode)) {
      entry.kind = EntryKind::link;
      entry.link_target = link_target(folder, name);
    } else if (!S_ISREG(status.st_mode)) {
      // Pipes, sockets and devices are dropped here, so neither the image nor a rewrite ever holds
      // them.
      continue;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

util::Bytes content_of(int folder, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting, and O_NOFOLLOW makes a link found under this name fail
  // instead of being followed.
  const Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) fail_test_tool("crash model: opening a file to read");
  util::Bytes content;
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count < 0) fail_test_tool("crash model: reading a file");
    if (count == 0) return content;
    content.insert(content.end(), buffer.begin(), buffer.begin() + count);
  }
}

Descriptor open_folder(int parent, const std::string& name) {
  Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) fail_test_tool("crash model: opening a folder");
  return folder;
}

// Children are read before this folder's own list is stored under `key`, so every reachable folder
// and file ends up in the image's flat maps.
void read_folder(int folder, ObjectKey key, TreeImage& image) {
  std::vector<TreeEntry> entries = entries_of(folder);
  for (const TreeEntry& entry : entries) {
    if (entry.kind == EntryKind::folder) {
      read_folder(open_folder(folder, entry.name).get(), entry.object, image);
    } else if (entry.kind == EntryKind::file) {
      image.files[entry.object] = content_of(folder, entry.name);
    }
  }
  image.folders[key] = std::move(entries);
}

// A folder is emptied member by member, recursively, before it is removed, since unlinkat with
// AT_REMOVEDIR fails on a folder that still has entries.
void remove_entry(int parent, const std::string& name) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) fail_test_tool("crash model: fstatat");
  if (S_ISDIR(status.st_mode)) {
    const Descriptor folder = open_folder(parent, name);
    auto names = read_folder_names(Descriptor(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!names) fail_test_tool("crash model: listing a folder to empty");
    for (const std::string& member : *names) remove_entry(folder.get(), member);
  }
  if (::unlinkat(parent, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0)
    fail_test_tool("crash model: unlinkat");
}

// Gives a remade object the owner, mode and ACLs it had; owner first, since a
// change of owner clears setgid.
void restore_security(int object, const TreeEntry& entry) {
  if (::fchown(object, entry.uid, entry.gid) != 0) fail_test_tool("crash model: fchown");
  if (::fchmod(object, static_cast<mode_t>(entry.mode)) != 0) fail_test_tool("crash model: fchmod");
  for (const auto& [attribute, value] :
       {std::pair{access_acl_attribute, &entry.access_acl}, std::pair{default_acl_attribute, &entry.default_acl}}) {
    // Only ACLs that were present when the tree was read are written back; an absent one is left
    // as the new object has it.
    if (*value && ::fsetxattr(object, attribute, (*value)->data(), (*value)->size(), 0) != 0) {
      fail_test_tool("crash model: fsetxattr");
    }
  }
}

void write_content(int file, util::ByteView content) {
  while (!content.empty()) {
    const ssize_t count = ::write(file, content.data(), content.size());
    // A write that reports zero bytes is treated as failure too, since the loop would otherwise
    // never end.
    if (count <= 0) fail_test_tool("crash model: writing a file");
    content = content.subspan(static_cast<std::size_t>(count));
  }
}

// Makes the entries that `image` gives the folder `key` inside `folder`. A
// folder met again below itself (possible when the renames that moved it were
// made durable piecemeal) is left out.
void write_folder(int folder, ObjectKey key, const TreeImage& image, std::set<ObjectKey>& above) {
  const auto found = image.folders.find(key);
  // A folder whose list is missing from the image is left empty.
  if (found == image.folders.end()) return;
  for (const TreeEntry& entry : found->second) {
    const char* name = entry.name.c_str();
    if (entry.kind == EntryKind::link) {
      if (::symlinkat(entry.link_target.c_str(), folder, name) != 0) fail_test_tool("crash model: symlinkat");
    } else if (entry.kind == EntryKind::file) {
      // O_EXCL fits because the root was emptied before writing; the 0600 mode is replaced by
      // restore_security once the content is in.
      const Descriptor file(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (file.get() < 0) fail_test_tool("crash model: creating a file");
      const auto content = image.files.find(entry.object);
      if (content != image.files.end()) write_content(file.get(), content->second);
      restore_security(file.get(), entry);
    } else if (above.insert(entry.object).second) {
      if (::mkdirat(folder, name, 0700) != 0) fail_test_tool("crash model: mkdirat");
      const Descriptor made = open_folder(folder, entry.name);
      write_folder(made.get(), entry.object, image, above);
      // Security comes after the contents, since a restored mode could forbid making entries
      // inside the folder.
      restore_security(made.get(), entry);
      // Erased on the way back up, so the same folder may still be made again on another branch
      // that is not below it.
      above.erase(entry.object);
    }
  }
}

Descriptor open_drives_root() {
  const auto root = drives_root();
  if (!root) fail_test_tool("crash model: no drives root");
  Descriptor folder(::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) fail_test_tool("crash model: opening the drives root");
  return folder;
}

// Gives none, without filling `status`, while the crash model is not recording; otherwise `status`
// is filled for the caller too.
std::optional<ObjectKey> recorded_key(int descriptor, struct stat& status) {
  if (!detail::crash_recording()) return std::nullopt;
  if (::fstat(descriptor, &status) != 0) fail_test_tool("crash model: fstat");
  return key_of(status);
}

}  // namespace

std::optional<WritePlace> recorded_write_place(int descriptor) {
  struct stat status {};
  const auto file = recorded_key(descriptor, status);
  if (!file) return std::nullopt;
  // An append-only write lands at the end, wherever the position stands.
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) fail_test_tool("crash model: fcntl");
  // Uses the size from the fstat in recorded_key; for example, a 100-byte file opened for append
  // gives offset 100.
  if ((flags & O_APPEND) != 0) return WritePlace{*file, static_cast<std::uint64_t>(status.st_size)};
  // Otherwise the write goes to the descriptor's current position, read here without moving it.
  const off_t offset = ::lseek(descriptor, 0, SEEK_CUR);
  if (offset < 0) fail_test_tool("crash model: lseek");
  return WritePlace{*file, static_cast<std::uint64_t>(offset)};
}

void note_written(const std::optional<WritePlace>& place, util::ByteView bytes) {
  if (place) detail::note_write(place->file, place->offset, bytes);
}

void note_length_set(int descriptor, std::uint64_t length) {
  struct stat status {};
  if (const auto file = recorded_key(descriptor, status)) detail::note_length_set(*file, length);
}

void note_flushed(int descriptor) {
  struct stat status {};
  const auto object = recorded_key(descriptor, status);
  if (!object) return;
  if (S_ISDIR(status.st_mode)) {
    // A folder flush makes its present entry list durable, so the list is read afresh from the
    // flushed descriptor.
    detail::note_folder_flushed(*object, entries_of(descriptor));
  } else {
    detail::note_file_flushed(*object);
  }
}

bool flush_recorded_only() {
#ifdef KESTRANE_FLUSH_SKIPS_DISK
  // Test-suite builds skip every disk flush, whether the model is recording or not.
  return true;
#else
  return detail::crash_recording();
#endif
}

void note_volume_flushed() {
  // A volume flush hands the model a fresh snapshot of the whole drives tree as durable.
  if (detail::crash_recording()) detail::note_everything_flushed(backend::read_drives_tree());
}

}  // namespace posix

namespace backend {

// The root's own key anchors the image; every other folder is reached from it.
detail::TreeImage read_drives_tree() {
  const posix::Descriptor root = posix::open_drives_root();
  struct stat status {};
  if (::fstat(root.get(), &status) != 0) posix::fail_test_tool("crash model: fstat");
  detail::TreeImage image;
  image.root = posix::key_of(status);
  posix::read_folder(root.get(), image.root, image);
  return image;
}

void write_drives_tree(const detail::TreeImage& image) {
  const posix::Descriptor root = posix::open_drives_root();
  auto names =
      posix::read_folder_names(posix::Descriptor(::openat(root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!names) posix::fail_test_tool("crash model: listing the drives root");
  // The root itself stays; only what is inside it is removed before the image is written.
  for (const std::string& name : *names) posix::remove_entry(root.get(), name);
  // Seeding `above` with the root stops an entry that leads back to the root from being made
  // again.
  std::set<detail::ObjectKey> above{image.root};
  posix::write_folder(root.get(), image.root, image, above);
}

}  // namespace backend
}  // namespace kestrane::platform

#endif
