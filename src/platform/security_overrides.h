#pragma once

#ifdef KESTRANE_TEST_HOOKS

#include <cstdint>
#include <optional>

#include "platform/security.h"

// The security that tests set for an object, keyed by the object's identity
// (volume serial and file index) so that any handle of it finds it.
namespace kestrane::platform::detail {

struct ObjectKey {
  std::uint64_t volume_serial = 0;
  std::uint64_t file_index = 0;
  friend auto operator<=>(const ObjectKey&, const ObjectKey&) = default;
};

void set_security_override(ObjectKey key, RawObjectSecurity security);
std::optional<RawObjectSecurity> security_override(ObjectKey key);
void clear_security_overrides();

}  // namespace kestrane::platform::detail

#endif
