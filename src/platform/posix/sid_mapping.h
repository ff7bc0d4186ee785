#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/acl_codec.h"
#include "util/bytes.h"

// How POSIX owners, groups and permission bits read as Windows SIDs and
// access-control entries. Pure functions, so the mapping is tested on its own.
namespace kestrane::platform::posix {

inline constexpr const char* everyone_sid = "S-1-1-0";

// The extended attributes that hold a POSIX ACL: the object's own, and a
// folder's default for what is created in it.
inline constexpr const char* access_acl_attribute = "system.posix_acl_access";
inline constexpr const char* default_acl_attribute = "system.posix_acl_default";
// The version and entry tags inside that attribute, as the kernel writes them.
inline constexpr std::uint32_t posix_acl_version = 2;
inline constexpr std::uint16_t tag_user_obj = 0x01;
inline constexpr std::uint16_t tag_user = 0x02;
inline constexpr std::uint16_t tag_group_obj = 0x04;
inline constexpr std::uint16_t tag_group = 0x08;
inline constexpr std::uint16_t tag_mask = 0x10;
inline constexpr std::uint16_t tag_other = 0x20;

// uid 0 is the local system; any other uid u the ordinary account
// "S-1-5-21-1-2-3-<u>" (below 1000 not an ordinary account, as on Windows).
std::string sid_for_uid(std::uint32_t uid);
// A SID text read as ConvertStringSidToSidW reads it ("S-1-", the authority,
// then one to fifteen sub-authorities, each in decimal) into the binary form;
// none when it is malformed.
std::optional<util::Bytes> sid_binary_from_text(std::string_view text);
// The uid whose SID sid_for_uid writes as `binary`; none for every other SID.
std::optional<std::uint32_t> uid_of_user_sid(util::ByteView binary);

// gid 0 is Administrators; any other gid g "S-1-22-2-<g>", never an account.
std::string sid_for_gid(std::uint32_t gid);

// Read and execute without write read as 0x1200A9. Write reads by who holds
// it: the owner, who can also change the object's permissions, has full
// control (0x1F01FF); anyone else may modify it (0x1301BF: no
// FILE_DELETE_CHILD, WRITE_DAC or WRITE_OWNER), and in a folder without the
// sticky bit may also delete what others made in it (FILE_DELETE_CHILD).
inline constexpr std::uint32_t kMaskModify = 0x1301BF;
inline constexpr std::uint32_t kFileDeleteChild = 0x40;
// The write rights of anyone but the owner on an object of `mode` (st_mode).
std::uint32_t others_write_mask(std::uint32_t mode);

// The entries of the owner's, the group's and everyone else's permission bits
// of an object of `mode` (st_mode, type bits included).
std::vector<util::AclEntry> entries_from_mode(std::uint32_t uid, std::uint32_t gid, std::uint32_t mode);

// The entries of a "system.posix_acl_access" value of an object of `mode`;
// none when it is malformed. Named users and groups and the owning group are
// limited by the mask entry.
std::optional<std::vector<util::AclEntry>> entries_from_posix_acl(std::uint32_t uid, std::uint32_t gid,
                                                                  std::uint32_t mode, util::ByteView xattr);

inline constexpr const char* creator_owner_sid = "S-1-3-0";
inline constexpr const char* creator_group_sid = "S-1-3-1";
// Object inherit, container inherit and inherit-only: an entry that applies to
// what is created inside a folder, not to the folder itself.
inline constexpr std::uint8_t inheritable_flags = 0x01 | 0x02 | util::kAceInheritOnly;

// The inherit-only entries of a folder's "system.posix_acl_default" value,
// which every object created in it gets whatever the umask; none when it is
// malformed. The owner's and the owning group's entries stand for whoever
// creates the object, as Windows writes them: creator owner, creator group.
std::optional<std::vector<util::AclEntry>> inheritable_entries_from_posix_acl(util::ByteView xattr);

}  // namespace kestrane::platform::posix
