/*
 * Derives the names below `native` that sessions and the local state must agree on: journal
 * folders from a truncated digest of an operation id, and endpoint lock files from an address and
 * a port.
 */
#include "localstate/native_names.h"

#include "util/bytes.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::localstate {
namespace {

constexpr std::size_t kShortDigestChars = 32;

}  // namespace

std::string short_digest_id(std::string_view text) {
  return util::sha256_hex(util::as_bytes(text)).substr(0, kShortDigestChars);
}

std::string journal_dir_path(const DataRoots& roots, std::string_view journal_dir) {
  return util::join_path(native_member_path(roots, kOpsMember), journal_dir);
}

std::string operation_journal_dir(const DataRoots& roots, std::string_view operation_id) {
  return journal_dir_path(roots, short_digest_id(operation_id));
}

std::string endpoint_lock_path(const DataRoots& roots, std::string_view ipv4, std::uint16_t port) {
  const std::string name = std::string(ipv4) + "_" + std::to_string(port) + ".lock";
  return util::join_path(native_member_path(roots, kEndpointsMember), name);
}

}  // namespace kestrane::localstate
