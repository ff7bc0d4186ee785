#pragma once

#ifdef KESTRANE_TEST_HOOKS

#include <optional>

#include "platform/object_key.h"
#include "platform/security.h"

// The security that tests set for an object, keyed by the object's identity
// so that any handle of it finds it.
namespace kestrane::platform::detail {

void set_security_override(ObjectKey key, RawObjectSecurity security);
std::optional<RawObjectSecurity> security_override(ObjectKey key);
void clear_security_overrides();

}  // namespace kestrane::platform::detail

#endif
