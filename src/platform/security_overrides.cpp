/*
 * In test-hook builds, keeps a process-wide map from object identity to the security set for that
 * object, guarded by one mutex. Setting replaces any earlier entry for the key, lookup returns a
 * copy of the entry, and clearing empties the map.
 */
#include "platform/security_overrides.h"

#ifdef KESTRANE_TEST_HOOKS

#include <map>
#include <mutex>

namespace kestrane::platform::detail {
namespace {

struct Overrides {
  std::mutex mutex;
  std::map<ObjectKey, RawObjectSecurity> by_object;
};

Overrides& overrides() {
  static Overrides instance;
  return instance;
}

}  // namespace

void set_security_override(ObjectKey key, RawObjectSecurity security) {
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  o.by_object[key] = std::move(security);
}

std::optional<RawObjectSecurity> security_override(ObjectKey key) {
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  const auto found = o.by_object.find(key);
  if (found == o.by_object.end()) return std::nullopt;
  return found->second;
}

void clear_security_overrides() {
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  o.by_object.clear();
}

}  // namespace kestrane::platform::detail

#endif
