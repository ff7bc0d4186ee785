/*
 * Multi-byte reads and windows for ByteCursor, built on read_bytes, so each bounds check lives in
 * one place.
 */
#include "util/byte_cursor.h"

namespace kestrane::util {

template <typename T>
std::optional<T> ByteCursor::read_unsigned(std::size_t width, bool big_endian) {
  const auto bytes = read_bytes(width);
  if (!bytes) return std::nullopt;
  T value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Little-endian walks the bytes from last to first; e.g. 0x34 0x12 gives 0x1234.
    const std::size_t index = big_endian ? i : width - 1 - i;
    value = static_cast<T>((value << 8) | (*bytes)[index]);
  }
  return value;
}

std::optional<std::uint16_t> ByteCursor::read_u16_le() { return read_unsigned<std::uint16_t>(2, false); }
std::optional<std::uint32_t> ByteCursor::read_u32_le() { return read_unsigned<std::uint32_t>(4, false); }
std::optional<std::uint32_t> ByteCursor::read_u32_be() { return read_unsigned<std::uint32_t>(4, true); }

std::optional<ByteCursor> ByteCursor::window(std::size_t offset, std::size_t count) const {
  // The offset test runs first so that bytes_.size() - offset cannot wrap around.
  if (offset > bytes_.size() || count > bytes_.size() - offset) return std::nullopt;
  return ByteCursor(bytes_.subspan(offset, count));
}

}  // namespace kestrane::util
