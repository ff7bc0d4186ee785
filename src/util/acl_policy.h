#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/acl_codec.h"
#include "util/result.h"

namespace kestrane::util {

// GENERIC_WRITE, GENERIC_ALL, WRITE_OWNER, WRITE_DAC, DELETE,
// FILE_WRITE_ATTRIBUTES, FILE_DELETE_CHILD, FILE_WRITE_EA, FILE_APPEND_DATA and
// FILE_WRITE_DATA: any of them lets the holder change the object.
inline constexpr std::uint32_t kWriteRightsMask = 0x500D0156;

// The owner and discretionary access list of one file or folder. No DACL at
// all (a NULL DACL) grants everyone everything.
struct ObjectSecurity {
  std::string owner_sid;
  std::optional<std::vector<AclEntry>> dacl;
};

// Site: installed read-only material, owned and writable by the built-in
// administrative principals only. Native: the program's own state, also owned
// and writable by the process user and by other single ordinary accounts,
// never by a group.
enum class AclMode { site, native };

// True for the SID text of an ordinary local or domain account:
// "S-1-5-21-<d>-<d>-<d>-<rid>" with a relative identifier of at least 1000.
// Built-in accounts (Administrator 500, Guest 501) and every well-known SID are
// not ordinary accounts.
bool is_account_sid(std::string_view sid);

// Applies the fixed write policy to an object's security; `extra_trusted_sid`
// (the process user in native mode) counts as a trusted owner and writer.
Result<void> evaluate_acl_policy(const ObjectSecurity& security, AclMode mode,
                                 std::optional<std::string_view> extra_trusted_sid);

}  // namespace kestrane::util
