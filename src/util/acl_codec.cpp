/*
 * Converts SIDs and access lists between their text or entry form and the Windows binary layout.
 * encode_sid and sid_to_text handle one SID. encode_acl writes an 8-byte header followed by
 * entries, each carrying an encoded SID. parse_acl walks the same layout back, handing each entry
 * to parse_entry, which calls sid_to_text. Reads go through ByteCursor windows, so a size field
 * pointing past the buffer fails instead of reading beyond it.
 */
#include "util/acl_codec.h"

#include <charconv>
#include <limits>
#include <utility>

#include "util/byte_cursor.h"
#include "util/byte_writer.h"
#include "util/codes.h"
#include "util/text_forms.h"

namespace kestrane::util {
namespace {

constexpr std::uint8_t kSidRevision = 1;
constexpr std::size_t kMaxSubAuthorities = 15;
constexpr std::size_t kAuthorityBytes = 6;
// Authorities at or above 2^32 are written in hex and smaller ones in decimal.
constexpr std::uint64_t kAuthorityHexFrom = std::uint64_t{1} << 32;
constexpr std::uint8_t kAclRevision = 2;
constexpr std::size_t kAclHeaderSize = 8;
constexpr std::size_t kAceHeaderSize = 4;
// Header and access mask: where an allow or deny entry's SID starts.
constexpr std::size_t kAceSidOffset = 8;
// The smallest allow or deny entry: header, mask and a SID of 8 bytes.
constexpr std::size_t kMinAllowDenyAceSize = 16;
constexpr std::size_t kMaxU16 = std::numeric_limits<std::uint16_t>::max();

std::string number_text(std::uint64_t value, int base) {
  // Twenty-four bytes hold any 64-bit value in base 10 (at most 20 digits) or base 16 (at most
  // 16).
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, base).ptr;
  return std::string(buffer, end);
}

std::string authority_text(std::uint64_t authority) {
  if (authority < kAuthorityHexFrom) return number_text(authority, 10);
  const std::string hex = number_text(authority, 16);
  // The authority is below 2^48, so the hex never exceeds 12 digits; e.g. 2^32 gives "100000000",
  // padded to "0x000100000000".
  return "0x" + std::string(12 - hex.size(), '0') + hex;
}

// Reads the entry at the start of `ace`, which covers the rest of the list;
// gives the entry and its size.
std::optional<std::pair<AclEntry, std::size_t>> parse_entry(ByteCursor ace) {
  const auto type = ace.read_u8();
  const auto flags = ace.read_u8();
  const auto size = ace.read_u16_le();
  if (!type || !flags || !size || *size < kAceHeaderSize) return std::nullopt;
  // The body starts after the 4-byte header, and a declared size larger than what is left fails
  // here.
  auto body = ace.window(kAceHeaderSize, *size - kAceHeaderSize);
  if (!body) return std::nullopt;

  AclEntry entry{.type = *type, .flags = *flags, .mask = UINT32_MAX, .sid = {}};
  if (*type == kAceAccessAllowed || *type == kAceAccessDenied) {
    if (*size < kMinAllowDenyAceSize) return std::nullopt;
    const auto mask = body->read_u32_le();
    // After the 4-byte mask, size - 8 bytes remain in the body; e.g. a 24-byte entry yields a
    // 16-byte SID.
    const auto sid = body->read_bytes(*size - kAceSidOffset);
    if (!mask || !sid) return std::nullopt;
    auto sid_text = sid_to_text(*sid);
    if (!sid_text) return std::nullopt;
    entry.mask = *mask;
    entry.sid = std::move(*sid_text);
  }
  // The declared size is returned for every type, so the caller steps over unrecognized entries by
  // their own size.
  return std::make_pair(std::move(entry), std::size_t{*size});
}

}  // namespace

std::optional<Bytes> encode_sid(std::string_view sid_text) {
  const auto parts = split_at(sid_text, '-');
  // At least "S", "1" and the authority must be present; e.g. "S-1-5" encodes with no
  // sub-authorities.
  if (parts.size() < 3 || parts[0] != "S" || parts[1] != "1") return std::nullopt;
  const std::size_t sub_count = parts.size() - 3;
  if (sub_count > kMaxSubAuthorities) return std::nullopt;
  // The authority must fit its 6 bytes, i.e. at most 2^48 - 1.
  const auto authority = parse_decimal(parts[2], (std::uint64_t{1} << (8 * kAuthorityBytes)) - 1);
  if (!authority) return std::nullopt;

  ByteWriter sid;
  sid.write_u8(kSidRevision);
  sid.write_u8(static_cast<std::uint8_t>(sub_count));
  sid.write_be(*authority, kAuthorityBytes);
  for (std::size_t i = 3; i < parts.size(); ++i) {
    const auto sub_authority = parse_decimal(parts[i], std::numeric_limits<std::uint32_t>::max());
    if (!sub_authority) return std::nullopt;
    sid.write_u32_le(static_cast<std::uint32_t>(*sub_authority));
  }
  return sid.take();
}

std::optional<std::string> sid_to_text(ByteView sid) {
  ByteCursor cursor(sid);
  const auto revision = cursor.read_u8();
  const auto count = cursor.read_u8();
  const auto authority_bytes = cursor.read_bytes(kAuthorityBytes);
  if (!revision || !count || !authority_bytes) return std::nullopt;
  if (*revision != kSidRevision || *count > kMaxSubAuthorities) return std::nullopt;

  std::uint64_t authority = 0;
  // The six bytes are big-endian, so the first byte ends up most significant.
  for (const std::uint8_t byte : *authority_bytes) authority = (authority << 8) | byte;

  std::string text = "S-1-" + authority_text(authority);
  // Each sub-authority read fails when the bytes run out before the declared count.
  for (std::uint8_t i = 0; i < *count; ++i) {
    const auto sub_authority = cursor.read_u32_le();
    if (!sub_authority) return std::nullopt;
    text += '-';
    text += number_text(*sub_authority, 10);
  }
  return text;
}

std::optional<Bytes> encode_acl(std::span<const AclEntry> entries) {
  ByteWriter body;
  for (const auto& entry : entries) {
    const auto sid = encode_sid(entry.sid);
    if (!sid) return std::nullopt;
    body.write_u8(entry.type);
    body.write_u8(entry.flags);
    // The entry size is the 8-byte header and mask plus the SID; e.g. a SID with two
    // sub-authorities (16 bytes) gives 24.
    body.write_u16_le(static_cast<std::uint16_t>(kAceSidOffset + sid->size()));
    body.write_u32_le(entry.mask);
    body.write_bytes(*sid);
  }
  const std::size_t size = kAclHeaderSize + body.size();
  // The size is checked only after all entries are written, because it depends on each SID's
  // length.
  if (size > kMaxU16 || entries.size() > kMaxU16) return std::nullopt;
  ByteWriter acl;
  acl.write_u8(kAclRevision);
  // Padding byte after the revision; the header ends with two more zero bytes.
  acl.write_u8(0);
  acl.write_u16_le(static_cast<std::uint16_t>(size));
  acl.write_u16_le(static_cast<std::uint16_t>(entries.size()));
  acl.write_u16_le(0);
  acl.write_bytes(body.bytes());
  return acl.take();
}

Result<std::vector<AclEntry>> parse_acl(ByteView acl) {
  ByteCursor header(acl);
  const auto revision_and_pad = header.read_u16_le();
  const auto acl_size = header.read_u16_le();
  const auto count = header.read_u16_le();
  if (!revision_and_pad || !acl_size || !count || *acl_size < kAclHeaderSize) return codes::SITE_ACL_PARSE_FAILED;
  // The window is measured from the cursor's start, not its position, so it covers the header as
  // well as the entries.
  const auto list = header.window(0, *acl_size);
  if (!list) return codes::SITE_ACL_PARSE_FAILED;

  std::vector<AclEntry> entries;
  std::size_t offset = kAclHeaderSize;
  for (std::uint16_t i = 0; i < *count; ++i) {
    // Each accepted entry ends inside the list, so offset never passes its size.
    const auto rest = list->window(offset, *acl_size - offset);
    if (!rest) return codes::SITE_ACL_PARSE_FAILED;
    auto parsed = parse_entry(*rest);
    if (!parsed) return codes::SITE_ACL_PARSE_FAILED;
    entries.push_back(std::move(parsed->first));
    // parse_entry only accepts a size inside `rest`, so offset stays at most acl_size.
    offset += parsed->second;
  }
  return entries;
}

}  // namespace kestrane::util
