/*
 * Translates identity and access between POSIX and Windows. uids and gids become SID text, SID
 * text is packed into binary SIDs, and binary SIDs of the mapped user form are turned back into
 * uids. Mode bits and POSIX ACL attribute values become allow entries. uid_of_user_sid undoes
 * sid_for_uid, through sid_binary_from_text, for every nonzero uid.
 */
#include "platform/posix/sid_mapping.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "util/byte_cursor.h"
#include "util/byte_writer.h"

namespace kestrane::platform::posix {
namespace {

constexpr std::uint32_t permission_read = 4;
constexpr std::uint32_t permission_write = 2;
constexpr std::uint32_t permission_execute = 1;

// st_mode's type and sticky bits.
constexpr std::uint32_t mode_type_bits = 0170000;
constexpr std::uint32_t mode_folder = 0040000;
constexpr std::uint32_t mode_sticky = 01000;

// Write outranks the other bits and gives write_mask; read or execute alone both give
// read-execute. A class with no bits adds no entry, so it is absent rather than denied.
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

// The value is a little-endian u32 version followed by 8-byte entries of tag, permissions and id.
// A wrong version or an entry cut short rejects the whole value, while a header alone gives no
// entries.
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

constexpr std::uint8_t sid_revision = 1;
constexpr std::size_t max_sub_authorities = 15;
constexpr std::uint64_t max_authority = (std::uint64_t{1} << 48) - 1;
// What every user SID of the mapping starts with: authority 5 (NT), then 21-1-2-3.
constexpr std::uint64_t nt_authority = 5;
constexpr std::uint32_t mapped_user_prefix[] = {21, 1, 2, 3};

// One run of decimal digits up to the next "-" or the end, at most `max`.
std::optional<std::uint64_t> decimal_part(std::string_view& rest, std::uint64_t max) {
  const std::size_t end = std::min(rest.find('-'), rest.size());
  const std::string_view digits = rest.substr(0, end);
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A sign or any other non-digit leaves stop short of the end, and a value past 64 bits sets an
  // error. Either of these, or an empty run from two '-' in a row, fails.
  if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size() || value > max) {
    return std::nullopt;
  }
  // The separator is consumed along with the digits; at the end there is none to remove.
  rest.remove_prefix(end == rest.size() ? end : end + 1);
  return value;
}

}  // namespace

std::optional<util::Bytes> sid_binary_from_text(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text.substr(1, 3) != "-1-") return std::nullopt;
  std::string_view rest = text.substr(4);
  const auto authority = decimal_part(rest, max_authority);
  if (!authority) return std::nullopt;
  std::vector<std::uint32_t> sub_authorities;
  while (!rest.empty()) {
    const auto sub_authority = decimal_part(rest, UINT32_MAX);
    // A sixteenth sub-authority is refused, since the binary form holds at most 15.
    if (!sub_authority || sub_authorities.size() == max_sub_authorities) return std::nullopt;
    sub_authorities.push_back(static_cast<std::uint32_t>(*sub_authority));
  }
  // A text ending in "-" leaves nothing to read after its separator.
  if (sub_authorities.empty() || text.back() == '-') return std::nullopt;
  util::ByteWriter out;
  out.write_u8(sid_revision);
  out.write_u8(static_cast<std::uint8_t>(sub_authorities.size()));
  // Binary layout: revision, count, the authority in six big-endian bytes, then each sub-authority
  // as a little-endian u32. S-1-5-18 gives 12 bytes.
  out.write_be(*authority, 6);
  for (const std::uint32_t sub_authority : sub_authorities) out.write_u32_le(sub_authority);
  return out.take();
}

std::optional<std::uint32_t> uid_of_user_sid(util::ByteView binary) {
  util::ByteCursor cursor(binary);
  const auto revision = cursor.read_u8();
  const auto count = cursor.read_u8();
  const auto authority = cursor.read_bytes(6);
  // Exactly five sub-authorities are allowed: the four of the prefix, then the uid. A short binary
  // leaves an optional empty, and an empty optional never equals a number, so it is rejected here.
  if (revision != sid_revision || count != std::size(mapped_user_prefix) + 1 || !authority) return std::nullopt;
  std::uint64_t authority_value = 0;
  for (const std::uint8_t byte : *authority) authority_value = (authority_value << 8) | byte;
  if (authority_value != nt_authority) return std::nullopt;
  for (const std::uint32_t expected : mapped_user_prefix) {
    if (cursor.read_u32_le() != expected) return std::nullopt;
  }
  const auto uid = cursor.read_u32_le();
  // uid 0 is the local system, never this form.
  if (!uid || *uid == 0 || !cursor.at_end()) return std::nullopt;
  return uid;
}

std::string sid_for_uid(std::uint32_t uid) {
  // uid 0 gets the local system SID, which uid_of_user_sid refuses, so the two forms never
  // overlap.
  if (uid == 0) return "S-1-5-18";
  return "S-1-5-21-1-2-3-" + std::to_string(uid);
}

std::string sid_for_gid(std::uint32_t gid) {
  if (gid == 0) return "S-1-5-32-544";
  // Nonzero gids get an authority-22 form that uid_of_user_sid never accepts.
  return "S-1-22-2-" + std::to_string(gid);
}

std::uint32_t others_write_mask(std::uint32_t mode) {
  const bool folder = (mode & mode_type_bits) == mode_folder;
  // In a folder without the sticky bit, anyone who may write it can delete others' entries, so its
  // write grants FILE_DELETE_CHILD; a sticky folder or a file gets modify alone.
  if (folder && (mode & mode_sticky) == 0) return kMaskModify | kFileDeleteChild;
  return kMaskModify;
}

std::vector<util::AclEntry> entries_from_mode(std::uint32_t uid, std::uint32_t gid, std::uint32_t mode) {
  std::vector<util::AclEntry> entries;
  const std::uint32_t others_write = others_write_mask(mode);
  // Example: mode 0754 gives the owner full control (7 includes write), the group read-execute (5)
  // and everyone read-execute (4).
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
  // With no mask entry, as in an ACL of only owner, group and other, nothing is limited.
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
        // The mask limits named users, the owning group and named groups, but not the owner or
        // others. Example: a named user with rw under mask r gets read-execute.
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
        // An unknown tag rejects the whole ACL.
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
