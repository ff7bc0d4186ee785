#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/bytes.h"
#include "util/crypto.h"
#include "util/result.h"

namespace kestrane::chained_log {

// A frame is a u32 big-endian payload length, the payload, then the payload's
// raw SHA-256: the unit of both record files of a log.
inline constexpr std::size_t kMaxPayloadBytes = 262'144;
inline constexpr std::size_t kFrameLengthBytes = 4;
inline constexpr std::size_t kFrameOverheadBytes = kFrameLengthBytes + 32;
// The largest frame: 262,180 bytes.
inline constexpr std::size_t kMaxFrameBytes = kFrameOverheadBytes + kMaxPayloadBytes;

struct EncodedFrame {
  util::Bytes bytes;
  util::Sha256Digest digest;
};

// One frame found in a record file. `payload` views the file buffer, which must
// outlive it; `end` is the offset just past the frame's digest.
struct FramedRecord {
  util::Sha256Digest digest;
  util::ByteView payload;
  std::uint64_t end;
};

util::Result<EncodedFrame> frame_record(util::ByteView payload);

// Splits a whole record file into at most `limit` checked frames; the first bad
// frame refuses the whole file.
util::Result<std::vector<FramedRecord>> read_framed_records(util::ByteView data, std::uint64_t limit);

}  // namespace kestrane::chained_log
