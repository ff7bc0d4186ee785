/*
 * Appends integers of a given width and byte order, and length-prefixed pieces, to one growing
 * byte vector; the length-prefixed writers check the length first, so a refused piece leaves the
 * buffer unchanged.
 */
#include "util/byte_writer.h"

namespace kestrane::util {
namespace {

constexpr std::size_t kMaxWidth = 8;

bool fits(std::size_t length, std::size_t width) {
  // Widths of 8 or more hold any size; otherwise the length must be below 2^(8*width), so width 1
  // allows up to 255.
  return width >= kMaxWidth || static_cast<std::uint64_t>(length) < (std::uint64_t{1} << (8 * width));
}

}  // namespace

void ByteWriter::write_be(std::uint64_t value, std::size_t width) {
  // i counts down from width-1 to 0, so the highest requested byte goes first; width 0 writes
  // nothing.
  for (std::size_t i = width; i-- > 0;) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void ByteWriter::write_le(std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void ByteWriter::write_bytes(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

bool ByteWriter::write_with_be_length(ByteView piece, std::size_t width) {
  if (!fits(piece.size(), width)) return false;
  write_be(piece.size(), width);
  write_bytes(piece);
  return true;
}

bool ByteWriter::write_with_le_length(ByteView piece, std::size_t width) {
  if (!fits(piece.size(), width)) return false;
  write_le(piece.size(), width);
  write_bytes(piece);
  return true;
}

}  // namespace kestrane::util
