/*
 * Test-only helpers that act on the host files behind drive paths. mapped and host turn a drive
 * path into a host path through parse_drive_path and map_path. Most hooks then make one system
 * call on that path and stop the test through fail_test_tool if it fails. set_drives_root and
 * drives_root_setting write and read the KESTRANE_TEST_DRIVES_ROOT environment variable.
 * set_object_security records an override keyed by device and inode.
 */
#include "platform/test_hooks.h"

#ifdef KESTRANE_TEST_HOOKS

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/posix/drive_mapping.h"
#include "platform/posix/test_tool_failure.h"
#include "platform/security_overrides.h"

namespace kestrane::platform::test_hooks {
namespace {

// Empty when the path does not parse as a drive path or does not map.
std::optional<posix::MappedPath> mapped(std::string_view path) {
  const auto parsed = parse_drive_path(path);
  if (!parsed) return std::nullopt;
  return posix::map_path(*parsed);
}

// Unlike host_path_of, an unmappable path stops the test.
std::string host(std::string_view path) {
  const auto mapped_path = mapped(path);
  if (!mapped_path) posix::fail_test_tool("test hook: path does not map to the drives root");
  return mapped_path->host_path;
}

// remove deletes files and empty directories alike. With FTW_DEPTH a directory's contents are
// visited first, so it is already empty when its turn comes.
int remove_entry(const char* host_path, const struct stat*, int, struct FTW*) { return ::remove(host_path); }

}  // namespace

std::string make_host_temp_directory() {
  const char* temp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is an absolute path. mkdtemp replaces the XXXXXX in place, so the
  // pattern becomes the new directory's path.
  std::string pattern = std::string(temp != nullptr && *temp == '/' ? temp : "/tmp") + "/kestrane-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) posix::fail_test_tool("mkdtemp");
  return pattern;
}

void remove_host_tree(const std::string& host_path) {
  constexpr int max_open_descriptors = 16;
  // FTW_PHYS removes symbolic links themselves instead of following them. The 16 bounds how many
  // directories nftw keeps open at once.
  if (::nftw(host_path.c_str(), remove_entry, max_open_descriptors, FTW_DEPTH | FTW_PHYS) != 0)
    posix::fail_test_tool("nftw");
}

void set_drives_root(const std::optional<std::string>& host_root) {
  const int result = host_root ? ::setenv("KESTRANE_TEST_DRIVES_ROOT", host_root->c_str(), 1)
                               : ::unsetenv("KESTRANE_TEST_DRIVES_ROOT");
  if (result != 0) posix::fail_test_tool("setenv");
}

std::optional<std::string> drives_root_setting() {
  const char* root = std::getenv("KESTRANE_TEST_DRIVES_ROOT");
  if (root == nullptr) return std::nullopt;
  return std::string(root);
}

void create_drive_folder(char letter) {
  const auto root = posix::drives_root();
  if (!root) posix::fail_test_tool("test hook: no usable drives root");
  // OR-ing in 0x20 lowercases an ASCII letter: 'C' (0x43) becomes 'c' (0x63), and 'c' stays as it
  // is. The folder is root + "/c".
  const std::string folder = *root + "/" + static_cast<char>(letter | 0x20);
  if (::mkdir(folder.c_str(), 0755) != 0) posix::fail_test_tool("mkdir");
}

std::optional<std::string> host_path_of(std::string_view path) {
  const auto mapped_path = mapped(path);
  if (!mapped_path) return std::nullopt;
  return mapped_path->host_path;
}

void create_symbolic_link(std::string_view link_path, std::string_view target_path) {
  // The link stores the target's host path, not its drive path.
  if (::symlink(host(target_path).c_str(), host(link_path).c_str()) != 0) posix::fail_test_tool("symlink");
}

void create_hard_link(std::string_view existing_path, std::string_view new_path) {
  if (::link(host(existing_path).c_str(), host(new_path).c_str()) != 0) posix::fail_test_tool("link");
}

void create_fifo(std::string_view path) {
  if (::mkfifo(host(path).c_str(), 0666) != 0) posix::fail_test_tool("mkfifo");
}

void set_mode_bits(std::string_view path, std::uint32_t mode) {
  if (::chmod(host(path).c_str(), static_cast<mode_t>(mode)) != 0) posix::fail_test_tool("chmod");
}

// Returns the umask that was in force before.
std::uint32_t set_process_umask(std::uint32_t mask) { return ::umask(static_cast<mode_t>(mask)); }

void set_last_write_time(std::string_view path, std::uint64_t windows_file_time) {
  // Converts ticks of 100 ns into Unix time. For example, 116444736005000000 ticks gives
  // 11644473600 seconds, so tv_sec is 0; the 5000000 leftover ticks times 100 give tv_nsec
  // 500000000.
  constexpr std::uint64_t ticks_per_second = 10'000'000;
  constexpr std::int64_t windows_epoch_offset_seconds = 11644473600;
  struct timespec times[2] = {};
  // UTIME_OMIT leaves the access time untouched. AT_SYMLINK_NOFOLLOW sets a symbolic link's own
  // time, not its target's.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(static_cast<std::int64_t>(windows_file_time / ticks_per_second) -
                                        windows_epoch_offset_seconds);
  times[1].tv_nsec = static_cast<long>(windows_file_time % ticks_per_second * 100);
  if (::utimensat(AT_FDCWD, host(path).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) posix::fail_test_tool("utimensat");
}

void set_extended_attribute(std::string_view path, const std::string& name, util::ByteView value) {
  // Acts on a symbolic link itself. Flags 0 creates the attribute or replaces an existing one.
  if (::lsetxattr(host(path).c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
    posix::fail_test_tool("lsetxattr");
}

void append_ignoring_share_mode(std::string_view path, util::ByteView bytes) {
  // Opens the host file directly, outside the program's own share handling. O_NOFOLLOW fails on a
  // symbolic link. A single write that comes up short stops the test.
  const int descriptor = ::open(host(path).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) posix::fail_test_tool("open for append");
  const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
  ::close(descriptor);
  if (count != static_cast<ssize_t>(bytes.size())) posix::fail_test_tool("append");
}

bool mount_scratch_filesystem(std::string_view path) {
  const std::string target = host(path);
  // A private mount namespace keeps the tmpfs out of the host's namespace. Every failure returns
  // false instead of stopping the test.
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // A 1 MiB tmpfs, small enough for a test to fill.
  return ::mount("kestrane-scratch", target.c_str(), "tmpfs", 0, "size=1m") == 0;
}

void set_object_security(std::string_view path, const std::string& owner_sid, const std::optional<util::Bytes>& dacl) {
  struct stat status {};
  // lstat keys the override to the link itself rather than its target. Since the key is device and
  // inode, every hard link to the object shares it.
  if (::lstat(host(path).c_str(), &status) != 0) posix::fail_test_tool("lstat");
  detail::set_security_override({status.st_dev, status.st_ino}, RawObjectSecurity{owner_sid, dacl});
}

void clear_object_security() { detail::clear_security_overrides(); }

}  // namespace kestrane::platform::test_hooks

#endif
