#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/acl_codec.h"
#include "util/bytes.h"

// How POSIX owners, groups and permission bits read as Windows SIDs and
// access-control entries. Pure functions, so the mapping is tested on its own.
namespace kestrane::platform::posix {

inline constexpr const char* everyone_sid = "S-1-1-0";

// uid 0 is the local system; any other uid u the ordinary account
// "S-1-5-21-1-2-3-<u>" (below 1000 not an ordinary account, as on Windows).
std::string sid_for_uid(std::uint32_t uid);
// gid 0 is Administrators; any other gid g "S-1-22-2-<g>", never an account.
std::string sid_for_gid(std::uint32_t gid);

// The entries of the owner's, the group's and everyone else's permission bits.
std::vector<util::AclEntry> entries_from_mode(std::uint32_t uid, std::uint32_t gid, std::uint32_t mode);

// The entries of a "system.posix_acl_access" value; none when it is malformed.
// Named users and groups and the owning group are limited by the mask entry.
std::optional<std::vector<util::AclEntry>> entries_from_posix_acl(std::uint32_t uid, std::uint32_t gid,
                                                                  util::ByteView xattr);

}  // namespace kestrane::platform::posix
