#include "platform/posix/sid_mapping.h"

#include "util/byte_cursor.h"

namespace kestrane::platform::posix {
namespace {

constexpr std::uint32_t permission_read = 4;
constexpr std::uint32_t permission_write = 2;
constexpr std::uint32_t permission_execute = 1;

// Tags and version of the kernel's POSIX ACL extended attribute.
constexpr std::uint32_t posix_acl_version = 2;
constexpr std::uint16_t tag_user_obj = 0x01;
constexpr std::uint16_t tag_user = 0x02;
constexpr std::uint16_t tag_group_obj = 0x04;
constexpr std::uint16_t tag_group = 0x08;
constexpr std::uint16_t tag_mask = 0x10;
constexpr std::uint16_t tag_other = 0x20;

// st_mode's type and sticky bits.
constexpr std::uint32_t mode_type_bits = 0170000;
constexpr std::uint32_t mode_folder = 0040000;
constexpr std::uint32_t mode_sticky = 01000;

void add_entry(std::vector<util::AclEntry>& entries, std::string sid, std::uint32_t permissions,
               std::uint32_t write_mask, std::uint8_t flags = 0) {
  if ((permissions & permission_write) != 0) {
    entries.push_back({util::kAceAccessAllowed, flags, write_mask, std::move(sid)});
  } else if ((permissions & (permission_read | permission_execute)) != 0) {
    entries.push_back({util::kAceAccessAllowed, flags, util::kMaskReadExecute, std::move(sid)});
  }
}

struct PosixAclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};

std::optional<std::vector<PosixAclEntry>> parse_posix_acl(util::ByteView xattr) {
  util::ByteCursor cursor(xattr);
  if (cursor.read_u32_le() != posix_acl_version) return std::nullopt;
  std::vector<PosixAclEntry> entries;
  while (!cursor.at_end()) {
    const auto tag = cursor.read_u16_le();
    const auto permissions = cursor.read_u16_le();
    const auto id = cursor.read_u32_le();
    if (!tag || !permissions || !id) return std::nullopt;
    entries.push_back({*tag, *permissions, *id});
  }
  return entries;
}

}  // namespace

std::string sid_for_uid(std::uint32_t uid) {
  if (uid == 0) return "S-1-5-18";
  return "S-1-5-21-1-2-3-" + std::to_string(uid);
}

std::string sid_for_gid(std::uint32_t gid) {
  if (gid == 0) return "S-1-5-32-544";
  return "S-1-22-2-" + std::to_string(gid);
}

std::uint32_t others_write_mask(std::uint32_t mode) {
  const bool folder = (mode & mode_type_bits) == mode_folder;
  if (folder && (mode & mode_sticky) == 0) return kMaskModify | kFileDeleteChild;
  return kMaskModify;
}

std::vector<util::AclEntry> entries_from_mode(std::uint32_t uid, std::uint32_t gid, std::uint32_t mode) {
  std::vector<util::AclEntry> entries;
  const std::uint32_t others_write = others_write_mask(mode);
  add_entry(entries, sid_for_uid(uid), (mode >> 6) & 7, util::kMaskFullControl);
  add_entry(entries, sid_for_gid(gid), (mode >> 3) & 7, others_write);
  add_entry(entries, everyone_sid, mode & 7, others_write);
  return entries;
}

namespace {

// Who the owner's and the owning group's entries of a POSIX ACL stand for, and
// the flags of every entry made from it.
struct AclPrincipals {
  std::string owner;
  std::string group;
  std::uint8_t flags = 0;
  std::uint32_t others_write = kMaskModify;
};

std::optional<std::vector<util::AclEntry>> entries_of(const AclPrincipals& principals, util::ByteView xattr) {
  const auto parsed = parse_posix_acl(xattr);
  if (!parsed) return std::nullopt;
  std::uint32_t mask = 7;
  for (const auto& entry : *parsed) {
    if (entry.tag == tag_mask) mask = entry.permissions & 7u;
  }
  std::vector<util::AclEntry> entries;
  for (const auto& entry : *parsed) {
    const std::uint32_t permissions = entry.permissions & 7u;
    switch (entry.tag) {
      case tag_user_obj:
        add_entry(entries, principals.owner, permissions, util::kMaskFullControl, principals.flags);
        break;
      case tag_user:
        add_entry(entries, sid_for_uid(entry.id), permissions & mask, principals.others_write, principals.flags);
        break;
      case tag_group_obj:
        add_entry(entries, principals.group, permissions & mask, principals.others_write, principals.flags);
        break;
      case tag_group:
        add_entry(entries, sid_for_gid(entry.id), permissions & mask, principals.others_write, principals.flags);
        break;
      case tag_mask:
        break;
      case tag_other:
        add_entry(entries, everyone_sid, permissions, principals.others_write, principals.flags);
        break;
      default:
        return std::nullopt;
    }
  }
  return entries;
}

}  // namespace

std::optional<std::vector<util::AclEntry>> entries_from_posix_acl(std::uint32_t uid, std::uint32_t gid,
                                                                  std::uint32_t mode, util::ByteView xattr) {
  return entries_of({sid_for_uid(uid), sid_for_gid(gid), 0, others_write_mask(mode)}, xattr);
}

std::optional<std::vector<util::AclEntry>> inheritable_entries_from_posix_acl(util::ByteView xattr) {
  // What is made inside may be a folder, whose writers could then delete each other's entries.
  return entries_of({creator_owner_sid, creator_group_sid, inheritable_flags, kMaskModify | kFileDeleteChild}, xattr);
}

}  // namespace kestrane::platform::posix
