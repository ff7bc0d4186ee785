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

// The entries of the owner's, the group's and everyone else's permission bits.
std::vector<util::AclEntry> entries_from_mode(std::uint32_t uid, std::uint32_t gid, std::uint32_t mode);

// The entries of a "system.posix_acl_access" value; none when it is malformed.
// Named users and groups and the owning group are limited by the mask entry.
std::optional<std::vector<util::AclEntry>> entries_from_posix_acl(std::uint32_t uid, std::uint32_t gid,
                                                                  util::ByteView xattr);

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
