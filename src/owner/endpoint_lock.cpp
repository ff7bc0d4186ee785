/*
 * Turns the local state's endpoint-lock probe into a lock result: a probe error passes on as its
 * code only, a busy lock becomes ENDPOINT_LOCKED, and otherwise the held handle moves to the
 * caller.
 */
#include "owner/endpoint_lock.h"

#include <utility>

#include "localstate/endpoint_lock.h"
#include "owner/codes.h"

namespace kestrane::owner {

util::Result<platform::FileHandle> lock_endpoint(const localstate::DataRoots& roots,
                                                 const profile::SessionBinding& binding) {
  auto attempt = localstate::probe_endpoint_lock(roots, binding.endpoint.ipv4, binding.endpoint.port);
  if (!attempt) return util::code_only(attempt.error());
  if (attempt->busy()) return codes::ENDPOINT_LOCKED;
  return std::move(*attempt->handle);
}

}  // namespace kestrane::owner
