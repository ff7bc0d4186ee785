/*
 * Turns a Windows security descriptor into an owner, a mode and an optional access ACL for a POSIX
 * object, or none when it asks for something this mapping cannot express. posix_security_for folds
 * each allowed principal's access mask into read, write and execute bits. It writes any named
 * accounts into a POSIX ACL value in the layout that sid_mapping reads back.
 */
#include "platform/posix/security_realisation.h"

#include <map>
#include <string>
#include <string_view>

#include "platform/posix/sid_mapping.h"
#include "util/byte_writer.h"
#include "util/text_forms.h"

namespace kestrane::platform::posix {
namespace {

constexpr std::string_view kSystemSid = "S-1-5-18";
constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
constexpr std::string_view kInstallerSid = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr std::string_view kAccountPrefix = "S-1-5-21-1-2-3-";

constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kReadBits = 0x00000001 | 0x80000000 | kGenericAll;   // FILE_READ_DATA, GENERIC_READ
constexpr std::uint32_t kWriteBits = 0x00000006 | 0x40000000 | kGenericAll;  // FILE_WRITE_DATA, FILE_APPEND_DATA
constexpr std::uint32_t kExecuteBits = 0x00000020 | 0x20000000 | kGenericAll;

constexpr std::uint32_t kMode_setgid = 02000;
constexpr std::uint32_t kMode_sticky = 01000;

constexpr std::uint32_t undefined_id = 0xFFFFFFFF;

// Any bit of a class, generic-all included, grants that class: FILE_READ_DATA alone gives 4, and
// GENERIC_ALL gives 7.
std::uint32_t permissions_of(std::uint32_t mask) {
  return ((mask & kReadBits) != 0 ? 4u : 0u) | ((mask & kWriteBits) != 0 ? 2u : 0u) |
         ((mask & kExecuteBits) != 0 ? 1u : 0u);
}

bool is_system_principal(std::string_view sid) { return sid == kSystemSid || sid == kAdministratorsSid; }

// The uid of an account SID of this backend's mapping (sid_for_uid), none for any other SID.
std::optional<std::uint32_t> account_uid(std::string_view sid) {
  if (sid.substr(0, kAccountPrefix.size()) != kAccountPrefix) return std::nullopt;
  // The bound keeps every uid below undefined_id, the id written for entries that name no one. The
  // round trip rejects other spellings: a text ending in -007 parses as 7, but sid_for_uid(7) ends
  // in -7, so it is refused.
  const auto uid = util::parse_decimal(sid.substr(kAccountPrefix.size()), 0xFFFFFFFE);
  if (!uid || *uid == 0 || sid_for_uid(static_cast<std::uint32_t>(*uid)) != sid) return std::nullopt;
  return static_cast<std::uint32_t>(*uid);
}

void add_acl_entry(util::ByteWriter& writer, std::uint16_t tag, std::uint32_t permissions, std::uint32_t id) {
  writer.write_u16_le(tag);
  writer.write_u16_le(static_cast<std::uint16_t>(permissions));
  writer.write_u32_le(id);
}

}  // namespace

std::optional<PosixSecurity> posix_security_for(const util::SecurityDescriptor& descriptor, bool folder) {
  if (!is_system_principal(descriptor.owner_sid) || !is_system_principal(descriptor.group_sid) ||
      !descriptor.dacl_protected) {
    return std::nullopt;
  }
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::map<std::uint32_t, std::uint32_t> named_users;
  bool keep_entries_to_owners = false;
  for (const auto& entry : descriptor.dacl) {
    if (entry.type != util::kAceAccessAllowed) return std::nullopt;
    if ((entry.flags & util::kAceInheritOnly) != 0) continue;
    const std::uint32_t permissions = permissions_of(entry.mask);
    if (entry.sid == kSystemSid) {
      owner |= permissions;
    } else if (entry.sid == kAdministratorsSid) {
      group |= permissions;
    } else if (entry.sid == kInstallerSid) {
      continue;
    } else if (const auto uid = account_uid(entry.sid)) {
      named_users[*uid] |= permissions;
      const bool deletes_others = (entry.mask & (kFileDeleteChild | kGenericAll)) != 0;
      if (folder && (permissions & 2u) != 0 && !deletes_others) keep_entries_to_owners = true;
    } else {
      return std::nullopt;
    }
  }
  // uid and gid stay 0 because the owner and the group were both checked to be system principals;
  // others get no bits. Example: system read-write with Administrators read gives 0640.
  PosixSecurity security{0, 0, (owner << 6) | (group << 3), std::nullopt};
  if (keep_entries_to_owners) security.mode |= kMode_setgid | kMode_sticky;
  if (named_users.empty()) return security;
  // The mask is the union of the group's bits and every named user's bits, so it cuts none of
  // them.
  std::uint32_t mask = group;
  util::ByteWriter writer;
  writer.write_u32_le(posix_acl_version);
  add_acl_entry(writer, tag_user_obj, owner, undefined_id);
  // std::map walks uids in ascending order, the order in which a POSIX ACL lists named users.
  for (const auto& [uid, permissions] : named_users) {
    add_acl_entry(writer, tag_user, permissions, uid);
    mask |= permissions;
  }
  add_acl_entry(writer, tag_group_obj, group, undefined_id);
  add_acl_entry(writer, tag_mask, mask, undefined_id);
  add_acl_entry(writer, tag_other, 0, undefined_id);
  security.access_acl = writer.take();
  return security;
}

}  // namespace kestrane::platform::posix
