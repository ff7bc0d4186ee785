/*
 * Encodes SIDs, access entries and access lists as little-endian bytes from text and numbers, each
 * builder feeding the next: a SID goes into an entry, and entries go into a list. Malformed SID
 * text aborts the process.
 */
#include "test_acl.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace kestrane::test_support {
namespace {

void put_u16_le(util::Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32_le(util::Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint64_t decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, a sign, any trailing character or overflow aborts.
  if (error != std::errc() || end != text.data() + text.size()) std::abort();
  return value;
}

}  // namespace

util::Bytes sid_bytes(std::string_view sid_text) {
  if (sid_text.substr(0, 4) != "S-1-") std::abort();
  std::vector<std::uint64_t> numbers;
  std::string_view rest = sid_text.substr(4);
  // Each dash splits off one number: "S-1-16-3-7" leaves rest "16-3-7" and gives 16 and 3 in the
  // loop, then 7 after it.
  for (std::size_t dash = rest.find('-'); dash != std::string_view::npos; dash = rest.find('-')) {
    numbers.push_back(decimal(rest.substr(0, dash)));
    rest = rest.substr(dash + 1);
  }
  numbers.push_back(decimal(rest));

  // Revision 1, then the count of sub-authorities, which is every number but the authority: 2 in
  // the example, 0 for "S-1-16".
  util::Bytes out{1, static_cast<std::uint8_t>(numbers.size() - 1)};
  // The authority is six bytes, big-endian: 16 becomes 00 00 00 00 00 10, while sub-authorities go
  // in as 32-bit little-endian.
  for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(numbers[0] >> shift));
  for (std::size_t i = 1; i < numbers.size(); ++i) put_u32_le(out, static_cast<std::uint32_t>(numbers[i]));
  return out;
}

util::Bytes ace_bytes(std::uint8_t type, std::uint8_t flags, std::uint32_t mask, std::string_view sid_text) {
  const util::Bytes sid = sid_bytes(sid_text);
  util::Bytes out{type, flags};
  // The size counts the 4-byte header, the 4-byte mask and the SID: a SID with two sub-authorities
  // is 16 bytes, so the entry is 24.
  put_u16_le(out, static_cast<std::uint16_t>(8 + sid.size()));
  put_u32_le(out, mask);
  out.insert(out.end(), sid.begin(), sid.end());
  return out;
}

util::Bytes acl_bytes(const std::vector<util::Bytes>& entries) {
  // The 8-byte header holds revision 2, a zero byte, the total size, the entry count and two zero
  // bytes.
  std::size_t size = 8;
  for (const auto& entry : entries) size += entry.size();
  util::Bytes out{2, 0};
  put_u16_le(out, static_cast<std::uint16_t>(size));
  put_u16_le(out, static_cast<std::uint16_t>(entries.size()));
  put_u16_le(out, 0);
  for (const auto& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

}  // namespace kestrane::test_support
