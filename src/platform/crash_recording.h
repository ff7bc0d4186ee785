#pragma once

#ifdef KESTRANE_TEST_HOOKS

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/object_key.h"
#include "util/bytes.h"

// What the crash model keeps while it records, shared between the front,
// which keeps it, and the backend, which reports what it writes and what it
// makes durable, and which reads and rewrites the drives.
namespace kestrane::platform::detail {

enum class EntryKind : std::uint8_t { file, folder, link };

// One name in a folder and the object it names.
struct TreeEntry {
  std::string name;
  ObjectKey object;
  EntryKind kind = EntryKind::file;
  std::uint32_t mode = 0;   // permission bits
  std::string link_target;  // for a link
  // Who owns it and its POSIX ACLs, so that what a cut brings back keeps
  // the security it had.
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::optional<util::Bytes> access_acl;
  std::optional<util::Bytes> default_acl;
};

// Everything under the drives root: the entries of each folder and the
// content of each file, by object, from the root folder down.
struct TreeImage {
  ObjectKey root;
  std::map<ObjectKey, std::vector<TreeEntry>> folders;
  std::map<ObjectKey, util::Bytes> files;
};

bool crash_recording();
// `bytes` reached `file` at `offset` (and are not durable yet).
void note_write(ObjectKey file, std::uint64_t offset, util::ByteView bytes);
// The end of `file` moved to `length` (and that is not durable yet).
void note_length_set(ObjectKey file, std::uint64_t length);
// A flush made what was written to `file` durable.
void note_file_flushed(ObjectKey file);
// A flush made `folder`'s names, now `entries`, durable.
void note_folder_flushed(ObjectKey folder, std::vector<TreeEntry> entries);
// A flush of the volume made everything durable: the drives now hold `now`.
void note_everything_flushed(TreeImage now);

}  // namespace kestrane::platform::detail

#endif
