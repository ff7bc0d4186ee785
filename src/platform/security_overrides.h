#pragma once

#ifdef KESTRANE_TEST_HOOKS

#include <cstdint>
#include <optional>

#include "platform/security.h"

// The security that tests set for an object, keyed by the object's identity so
// that any handle of it finds it.
namespace kestrane::platform::detail {

struct ObjectKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const ObjectKey&, const ObjectKey&) = default;
};

void set_security_override(ObjectKey key, RawObjectSecurity security);
std::optional<RawObjectSecurity> security_override(ObjectKey key);
void clear_security_overrides();

}  // namespace kestrane::platform::detail

#endif
