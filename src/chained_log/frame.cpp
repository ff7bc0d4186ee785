#include "chained_log/frame.h"

#include <algorithm>

#include "chained_log/codes.h"
#include "util/byte_cursor.h"
#include "util/byte_writer.h"

namespace kestrane::chained_log {

util::Result<EncodedFrame> frame_record(util::ByteView payload) {
  if (payload.empty() || payload.size() > kMaxPayloadBytes) return codes::RECORD_SIZE_INVALID;
  const util::Sha256Digest digest = util::sha256(payload);
  util::ByteWriter out;
  out.reserve(kFrameOverheadBytes + payload.size());
  // The payload bound keeps its length well inside the four bytes of the field.
  if (!out.write_with_be_length(payload, kFrameLengthBytes)) return codes::RECORD_SIZE_INVALID;
  out.write_bytes(digest);
  return EncodedFrame{out.take(), digest};
}

util::Result<std::vector<FramedRecord>> read_framed_records(util::ByteView data, std::uint64_t limit) {
  std::vector<FramedRecord> frames;
  // Each frame holds at least one payload byte, so the file's size bounds the count.
  frames.reserve(std::min<std::uint64_t>(limit, data.size() / (kFrameOverheadBytes + 1)));
  util::ByteCursor cursor(data);
  while (!cursor.at_end()) {
    // The limit comes before anything at this position is read, so bytes after
    // the last allowed frame are refused whatever they hold.
    if (frames.size() >= limit || cursor.remaining() < kFrameLengthBytes) {
      return codes::TORN_OR_EXCESS_RECORDS;
    }
    const std::uint32_t length = *cursor.read_u32_be();
    if (length == 0 || length > kMaxPayloadBytes) return codes::FRAME_LENGTH_INVALID;
    if (cursor.remaining() < length + util::Sha256Digest().size()) return codes::TORN_RECORD;
    const util::ByteView payload = *cursor.read_bytes(length);
    const util::ByteView stored = *cursor.read_bytes(util::Sha256Digest().size());
    const util::Sha256Digest digest = util::sha256(payload);
    if (!std::equal(digest.begin(), digest.end(), stored.begin())) return codes::RECORD_DIGEST_MISMATCH;
    frames.push_back(FramedRecord{digest, payload, cursor.position()});
  }
  return frames;
}

}  // namespace kestrane::chained_log
