#pragma once

// Request frames built from the profile's own templates, as a client sends them.

#include <cstddef>
#include <cstdint>

#include "profile/profile_table.h"
#include "util/bytes.h"

namespace kestrane::profile::testing {

inline void put_u16(util::Bytes& frame, std::size_t at, std::uint16_t value) {
  frame[at] = static_cast<std::uint8_t>(value & 0xFF);
  frame[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(util::Bytes& frame, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) frame[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Byte 2 the sequence number, bytes 47-48 that number plus one.
inline void carry_sequence(util::Bytes& frame, std::uint8_t sequence) {
  frame[frame_offset::sequence] = sequence;
  put_u16(frame, frame_offset::reference, static_cast<std::uint16_t>(sequence + 1));
}

// The kind's template as the grammar's step `sequence` sends it: every kind
// after "cpu" carries the sequence number; "initial" and "cpu" are fixed.
inline util::Bytes frame_of(FrameKind kind, std::uint8_t sequence = 1) {
  const util::ByteView bytes = profile_entry(kind).template_bytes;
  util::Bytes frame(bytes.begin(), bytes.end());
  if (kind != FrameKind::initial && kind != FrameKind::cpu) carry_sequence(frame, sequence);
  return frame;
}

}  // namespace kestrane::profile::testing
