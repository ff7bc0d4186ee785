/*
 * Turns hex fixture text into bytes, two digits a byte with the first as the high one, and bytes
 * back into lowercase hex; an odd length or a non-hex digit aborts.
 */
#include "support/test_hex.h"

#include <cstdlib>

#include "util/hex.h"

namespace kestrane::test_support {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  std::abort();
}

}  // namespace

util::Bytes bytes_from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) std::abort();
  util::Bytes bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Example: "1f" gives 1 * 16 + 15 = 31.
    bytes[i] = static_cast<std::uint8_t>(hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]));
  }
  return bytes;
}

std::string hex_of(util::ByteView bytes) { return util::encode_hex_lower(bytes); }

}  // namespace kestrane::test_support
