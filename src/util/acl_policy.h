#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kestrane::util {

// One access-control entry. An entry of a type other than allow or deny is
// kept with an empty SID and an all-ones mask, so it can never look harmless.
struct AclEntry {
  std::string sid;
  std::uint32_t access_mask = 0;
  std::uint8_t ace_type = 0;
  std::uint8_t ace_flags = 0;

  friend bool operator==(const AclEntry&, const AclEntry&) = default;
};

inline constexpr std::uint8_t kAceAccessAllowed = 0;
inline constexpr std::uint8_t kAceAccessDenied = 1;
inline constexpr std::uint8_t kAceInheritOnly = 0x08;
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

// Site: installed read-only material, writable by the built-in administrative
// principals only. Native: the program's own state, also writable by the
// process user and by other single ordinary accounts, never by a group.
enum class AclMode { site, native };

// Applies the fixed write policy to an object's security; `extra_trusted_sid`
// (the process user in native mode) counts as a trusted owner and writer.
Result<void> evaluate_acl_policy(const ObjectSecurity& security, AclMode mode,
                                 std::optional<std::string_view> extra_trusted_sid);

}  // namespace kestrane::util
