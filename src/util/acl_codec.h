#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.h"
#include "util/result.h"

// SIDs and access lists in their Windows binary layout, both ways: the text
// form "S-1-<authority>-<sub>-..." and the bytes Windows keeps in memory.
namespace kestrane::util {

inline constexpr std::uint8_t kAceAccessAllowed = 0;
inline constexpr std::uint8_t kAceAccessDenied = 1;
inline constexpr std::uint8_t kAceInheritOnly = 0x08;
inline constexpr std::uint32_t kMaskFullControl = 0x1F01FF;
inline constexpr std::uint32_t kMaskReadExecute = 0x1200A9;

// One access-control entry. An entry read from bytes of a type other than
// allow or deny is kept with an empty SID and an all-ones mask, so it can never
// look harmless.
struct AclEntry {
  std::uint8_t type = kAceAccessAllowed;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  std::string sid;

  friend bool operator==(const AclEntry&, const AclEntry&) = default;
};

// The binary SID of a text (revision 1, count, 48-bit big-endian authority,
// 32-bit little-endian sub-authorities); none for text that is not such a SID
// with a decimal authority and at most 15 sub-authorities.
std::optional<Bytes> encode_sid(std::string_view sid_text);

// The text form of a SID given in its binary form, or none when the bytes are
// not a revision-1 SID with at most 15 sub-authorities that fits in them.
// Bytes after the SID are ignored; an authority of 2^32 or more is written as
// "0x" and 12 lower-case hex digits.
std::optional<std::string> sid_to_text(ByteView sid);

// An ACL (revision 2) holding `entries` in order; none when a SID does not
// encode or the ACL would not fit its 16-bit size.
std::optional<Bytes> encode_acl(std::span<const AclEntry> entries);

// The entries of an access list given in its binary form (an 8-byte header
// with the list's size and entry count, then the entries back to back), or
// SITE_ACL_PARSE_FAILED. The revision byte is not examined and bytes after the
// last counted entry are ignored.
Result<std::vector<AclEntry>> parse_acl(ByteView acl);

}  // namespace kestrane::util
