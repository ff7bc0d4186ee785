#include "owner/endpoint_lock.h"

#include "guards/local_path.h"
#include "guards/lock_file.h"
#include "owner/codes.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::owner {
namespace {

// PROVISIONAL: replaced by the shared helpers of the local state.
std::string endpoint_lock_path(std::string_view native, std::string_view ipv4, std::uint16_t port) {
  return util::join_path(util::join_path(native, "endpoints"),
                         std::string(ipv4) + "_" + std::to_string(port) + ".lock");
}
std::string short_digest_id(std::string_view text) { return util::sha256_hex(util::as_bytes(text)).substr(0, 32); }

}  // namespace

util::Result<platform::FileHandle> lock_endpoint(std::string_view native, const profile::SessionBinding& binding) {
  const std::string path = endpoint_lock_path(native, binding.endpoint.ipv4, binding.endpoint.port);
  if (auto valid = guards::validate_local_path(path); !valid) return util::ErrorCode(valid.error().code);
  auto attempt = guards::open_lock_file(path);
  if (!attempt) return util::ErrorCode(attempt.error().code);
  if (attempt->busy()) return codes::ENDPOINT_LOCKED;
  return std::move(*attempt->handle);
}

std::string operation_journal_dir(const localstate::LocalContext& context, std::string_view operation_id) {
  return util::join_path(localstate::native_member_path(context, localstate::kOpsMember),
                         short_digest_id(operation_id));
}

}  // namespace kestrane::owner
