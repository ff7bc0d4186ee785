/*
 * Builds binary SIDs from their text form and packs them into an ACL: each entry becomes an ACE of
 * type, flags, 16-bit size, mask and SID, and the ACL header with the final size and count goes in
 * front once the body is complete.
 */
#include "platform/acl_encoding.h"

#include <limits>

#include "util/text_forms.h"

namespace kestrane::platform {
namespace {

constexpr std::uint8_t sid_revision = 1;
constexpr std::size_t max_sub_authorities = 15;
constexpr std::uint8_t acl_revision = 2;
constexpr std::size_t acl_header_size = 8;
constexpr std::size_t ace_header_size = 8;  // type, flags, size, mask

void append_u16_le(util::Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append_u32_le(util::Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::optional<util::Bytes> encode_sid(std::string_view sid_text) {
  const auto parts = util::split_at(sid_text, '-');
  if (parts.size() < 3 || parts[0] != "S" || parts[1] != "1") return std::nullopt;
  const std::size_t sub_count = parts.size() - 3;
  if (sub_count > max_sub_authorities) return std::nullopt;
  // The authority must fit in 48 bits, the six bytes written big-endian below.
  const auto authority = util::parse_decimal(parts[2], (std::uint64_t{1} << 48) - 1);
  if (!authority) return std::nullopt;

  // For example "S-1-5-7-9" has two sub-authorities and encodes to 2 + 6 + 8 = 16 bytes.
  util::Bytes sid{sid_revision, static_cast<std::uint8_t>(sub_count)};
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(static_cast<std::uint8_t>(*authority >> shift));
  for (std::size_t i = 3; i < parts.size(); ++i) {
    const auto sub_authority = util::parse_decimal(parts[i], std::numeric_limits<std::uint32_t>::max());
    if (!sub_authority) return std::nullopt;
    append_u32_le(sid, static_cast<std::uint32_t>(*sub_authority));
  }
  return sid;
}

std::optional<util::Bytes> encode_acl(std::span<const AceSpec> entries) {
  util::Bytes body;
  for (const auto& entry : entries) {
    const auto sid = encode_sid(entry.sid);
    if (!sid) return std::nullopt;
    body.push_back(entry.type);
    body.push_back(entry.flags);
    // The ACE size counts its 8-byte header plus the SID; a SID is at most 8 + 15 × 4 = 68 bytes,
    // so the cast cannot truncate.
    append_u16_le(body, static_cast<std::uint16_t>(ace_header_size + sid->size()));
    append_u32_le(body, entry.mask);
    body.insert(body.end(), sid->begin(), sid->end());
  }
  const std::size_t size = acl_header_size + body.size();
  // Checked only after the body is built, because the total size is known only then.
  if (size > std::numeric_limits<std::uint16_t>::max() || entries.size() > std::numeric_limits<std::uint16_t>::max()) {
    return std::nullopt;
  }
  // Revision and a zero byte come first, then size, count and a trailing zero word.
  util::Bytes acl{acl_revision, 0};
  append_u16_le(acl, static_cast<std::uint16_t>(size));
  append_u16_le(acl, static_cast<std::uint16_t>(entries.size()));
  append_u16_le(acl, 0);
  acl.insert(acl.end(), body.begin(), body.end());
  return acl;
}

}  // namespace kestrane::platform
