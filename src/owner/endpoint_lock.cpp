#include "owner/endpoint_lock.h"

#include "localstate/endpoint_lock.h"
#include "localstate/native_names.h"
#include "owner/codes.h"

namespace kestrane::owner {

util::Result<platform::FileHandle> lock_endpoint(const localstate::DataRoots& roots,
                                                 const profile::SessionBinding& binding) {
  auto attempt = localstate::probe_endpoint_lock(roots, binding.endpoint.ipv4, binding.endpoint.port);
  if (!attempt) return util::ErrorCode(attempt.error().code);
  if (attempt->busy()) return codes::ENDPOINT_LOCKED;
  return std::move(*attempt->handle);
}

std::string operation_journal_dir(const localstate::LocalContext& context, std::string_view operation_id) {
  return localstate::operation_journal_dir(context, operation_id);
}

}  // namespace kestrane::owner
