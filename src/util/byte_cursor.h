#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "util/bytes.h"

namespace kestrane::util {

// The one way untrusted bytes are read: every read checks what is left first and
// gives none instead of reading past the end. A failed read consumes nothing,
// and no answer may be ignored.
class [[nodiscard]] ByteCursor {
 public:
  explicit ByteCursor(ByteView bytes) : bytes_(bytes) {}

  [[nodiscard]] std::size_t position() const { return position_; }
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - position_; }
  [[nodiscard]] bool at_end() const { return remaining() == 0; }

  // The one-byte reads are inline: text readers call them for every byte.
  [[nodiscard]] std::optional<std::uint8_t> peek_u8() const {
    if (at_end()) return std::nullopt;
    return bytes_[position_];
  }
  [[nodiscard]] std::optional<std::uint8_t> read_u8() {
    auto byte = peek_u8();
    if (byte) ++position_;
    return byte;
  }
  [[nodiscard]] std::optional<std::uint16_t> read_u16_le();
  [[nodiscard]] std::optional<std::uint32_t> read_u32_le();
  [[nodiscard]] std::optional<std::uint32_t> read_u32_be();
  // The next `count` bytes as a view into the underlying buffer.
  [[nodiscard]] std::optional<ByteView> read_bytes(std::size_t count) {
    if (count > remaining()) return std::nullopt;
    const ByteView view = bytes_.subspan(position_, count);
    position_ += count;
    return view;
  }
  // The next `count` bytes without consuming them.
  [[nodiscard]] std::optional<ByteView> peek_bytes(std::size_t count) const {
    if (count > remaining()) return std::nullopt;
    return bytes_.subspan(position_, count);
  }
  [[nodiscard]] bool skip(std::size_t count) { return read_bytes(count).has_value(); }
  // The run of bytes from here for which `keep` holds, possibly empty, read
  // in one go; the cursor stops at the first byte that does not belong.
  template <typename Keep>
  [[nodiscard]] ByteView read_while(Keep keep) {
    const std::size_t start = position_;
    while (position_ < bytes_.size() && keep(bytes_[position_])) ++position_;
    return bytes_.subspan(start, position_ - start);
  }

  // A cursor over `count` bytes starting `offset` bytes from this cursor's
  // start, or none when that window does not lie inside the buffer.
  [[nodiscard]] std::optional<ByteCursor> window(std::size_t offset, std::size_t count) const;

 private:
  template <typename T>
  std::optional<T> read_unsigned(std::size_t width, bool big_endian);

  ByteView bytes_;
  std::size_t position_ = 0;
};

}  // namespace kestrane::util
