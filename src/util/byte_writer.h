#pragma once

#include <cstddef>
#include <cstdint>

#include "util/bytes.h"

namespace kestrane::util {

// The one way bytes for the outside are built, beside ByteCursor which reads
// them: integers of a stated width and byte order, and pieces that carry their
// own length.
class ByteWriter {
 public:
  void write_u8(std::uint8_t value) { bytes_.push_back(value); }
  void write_u16_le(std::uint16_t value) { write_le(value, 2); }
  void write_u16_be(std::uint16_t value) { write_be(value, 2); }
  void write_u32_le(std::uint32_t value) { write_le(value, 4); }
  void write_u32_be(std::uint32_t value) { write_be(value, 4); }
  // The low `width` bytes of `value`, most significant first (for widths such
  // as the 48 bits of a SID authority); `width` is at most 8.
  void write_be(std::uint64_t value, std::size_t width);
  // The low `width` bytes of `value`, least significant first.
  void write_le(std::uint64_t value, std::size_t width);
  void write_bytes(ByteView bytes);

  // `piece` after its length as a big-endian integer of `width` bytes; false,
  // and nothing written, when the length does not fit that width.
  [[nodiscard]] bool write_with_be_length(ByteView piece, std::size_t width);
  // The same with the length least significant byte first.
  [[nodiscard]] bool write_with_le_length(ByteView piece, std::size_t width);

  // Room for `count` bytes in all, for a writer that knows its size ahead.
  void reserve(std::size_t count) { bytes_.reserve(count); }

  std::size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

}  // namespace kestrane::util
