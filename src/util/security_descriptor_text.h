#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/acl_codec.h"

namespace kestrane::util {

// Inheritance flags of an access-control entry.
inline constexpr std::uint8_t kAceObjectInherit = 0x01;
inline constexpr std::uint8_t kAceContainerInherit = 0x02;
inline constexpr std::uint8_t kAceNoPropagateInherit = 0x04;
inline constexpr std::uint8_t kAceInherited = 0x10;

// A security descriptor as its text form states it: owner, group, whether the
// DACL is protected from inheritance, and the DACL's entries in order, every
// SID as its "S-1-..." text.
struct SecurityDescriptor {
  std::string owner_sid;
  std::string group_sid;
  bool dacl_protected = false;
  std::vector<AclEntry> dacl;

  friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
};

// Reads the one form of the security descriptor text that this system writes:
// "O:<sid>G:<sid>D:[P](<entry>)..." with entries "<A|D>;<flags>;<rights>;;;<sid>",
// where a SID is "SY", "BA" or an "S-1-..." text, flags are any of "OI", "CI",
// "NP", "IO" and "ID", and rights are "FA" or "0x" with one to eight
// hexadecimal digits. None for anything else: another part (a SACL), another
// alias, an object entry, an empty DACL or trailing text.
std::optional<SecurityDescriptor> read_security_descriptor_text(std::string_view text);

}  // namespace kestrane::util
