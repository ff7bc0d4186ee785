/*
 * Opens an endpoint's lock file after its path passes the local-path guard.
 */
#include "localstate/endpoint_lock.h"

#include <string>

#include "guards/local_path.h"
#include "localstate/native_names.h"

namespace kestrane::localstate {

util::Result<EndpointLockProbe> probe_endpoint_lock(const DataRoots& roots, std::string_view ipv4, std::uint16_t port) {
  // Validation runs before the open, so a path the guard refuses is never opened. Both error kinds
  // are returned unchanged.
  const std::string path = endpoint_lock_path(roots, ipv4, port);
  if (auto valid = guards::validate_local_path(path); !valid) return valid.error();
  return guards::open_lock_file(path);
}

}  // namespace kestrane::localstate
