#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/bytes.h"

// Encoders for SIDs and ACLs in their Windows binary layout.
namespace kestrane::platform {

inline constexpr std::uint8_t ace_access_allowed = 0;
inline constexpr std::uint8_t ace_access_denied = 1;
inline constexpr std::uint32_t mask_full_control = 0x1F01FF;
inline constexpr std::uint32_t mask_read_execute = 0x1200A9;

// "S-1-<authority>-<sub>..." to the binary SID (revision 1, count, 48-bit
// big-endian authority, 32-bit little-endian sub-authorities); none for text
// that is not such a SID or has more than 15 sub-authorities.
std::optional<util::Bytes> encode_sid(std::string_view sid_text);

struct AceSpec {
  std::uint8_t type = ace_access_allowed;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  std::string sid;

  friend bool operator==(const AceSpec&, const AceSpec&) = default;
};

// An ACL (revision 2) holding `entries` in order; none when a SID does not
// encode or the ACL would not fit its 16-bit size.
std::optional<util::Bytes> encode_acl(std::span<const AceSpec> entries);

}  // namespace kestrane::platform
