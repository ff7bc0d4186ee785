#include "util/acl_bytes.h"

#include <cstdint>
#include <optional>

#include "util/byte_cursor.h"
#include "util/sid_text.h"

namespace kestrane::util {
namespace {

constexpr std::size_t kAclHeaderSize = 8;
constexpr std::size_t kAceHeaderSize = 4;
// Header, access mask and the 8 bytes of the smallest SID.
constexpr std::size_t kMinAllowDenyAceSize = 16;
constexpr std::size_t kAceSidOffset = 8;

// Reads the entry at the start of `ace`, which covers the rest of the list;
// gives the entry and its size.
std::optional<std::pair<AclEntry, std::size_t>> parse_entry(ByteCursor ace) {
  const auto type = ace.read_u8();
  const auto flags = ace.read_u8();
  const auto size = ace.read_u16_le();
  if (!type || !flags || !size || *size < kAceHeaderSize) return std::nullopt;
  auto body = ace.window(0, *size);
  if (!body) return std::nullopt;

  AclEntry entry{.sid = {}, .access_mask = UINT32_MAX, .ace_type = *type, .ace_flags = *flags};
  if (*type == kAceAccessAllowed || *type == kAceAccessDenied) {
    if (*size < kMinAllowDenyAceSize) return std::nullopt;
    body->skip(kAceHeaderSize);
    const auto mask = body->read_u32_le();
    const auto sid = body->read_bytes(*size - kAceSidOffset);
    if (!mask || !sid) return std::nullopt;
    auto sid_text = sid_to_text(*sid);
    if (!sid_text) return std::nullopt;
    entry.access_mask = *mask;
    entry.sid = std::move(*sid_text);
  }
  return std::make_pair(std::move(entry), std::size_t{*size});
}

}  // namespace

Result<std::vector<AclEntry>> parse_acl(ByteView acl) {
  const ErrorCode malformed("SITE_ACL_PARSE_FAILED");
  ByteCursor header(acl);
  const auto revision_and_pad = header.read_u16_le();
  const auto acl_size = header.read_u16_le();
  const auto count = header.read_u16_le();
  if (!revision_and_pad || !acl_size || !count || *acl_size < kAclHeaderSize) return malformed;
  const auto list = header.window(0, *acl_size);
  if (!list) return malformed;

  std::vector<AclEntry> entries;
  std::size_t offset = kAclHeaderSize;
  for (std::uint16_t i = 0; i < *count; ++i) {
    // Each accepted entry ends inside the list, so offset never passes its size.
    const auto rest = list->window(offset, *acl_size - offset);
    if (!rest) return malformed;
    auto parsed = parse_entry(*rest);
    if (!parsed) return malformed;
    entries.push_back(std::move(parsed->first));
    offset += parsed->second;
  }
  return entries;
}

}  // namespace kestrane::util
