#include "chained_log/unacknowledged_tail.h"

#include <algorithm>
#include <string>

#include "chained_log/codes.h"
#include "chained_log/format.h"
#include "chained_log/frame.h"
#include "chained_log/records.h"
#include "util/byte_cursor.h"

namespace kestrane::chained_log {
namespace {

// The size of the frame whose length field opens `bytes`; none while the
// field is not all there, or for a length that no append writes.
std::optional<std::uint64_t> named_frame_size(util::ByteView bytes) {
  util::ByteCursor cursor(bytes);
  const auto length = cursor.read_u32_be();
  if (!length || *length == 0 || *length > kMaxPayloadBytes) return std::nullopt;
  return kFrameOverheadBytes + *length;
}

// The size of a whole frame that holds its digest at the start of `bytes`.
std::optional<std::uint64_t> whole_frame_at(util::ByteView bytes) {
  const auto size = named_frame_size(bytes);
  if (!size || *size > bytes.size() || !read_framed_records(bytes.first(*size), 1)) return std::nullopt;
  return size;
}

bool is_one_whole_frame(util::ByteView bytes) {
  const auto size = whole_frame_at(bytes);
  return size && *size == bytes.size();
}

// What of an unfinished write reached the disk: all but the zeros it ends in.
util::ByteView without_trailing_zeros(util::ByteView bytes) {
  const auto last = std::find_if(bytes.rbegin(), bytes.rend(), [](std::uint8_t byte) { return byte != 0; });
  return bytes.first(bytes.size() - static_cast<std::size_t>(last - bytes.rbegin()));
}

// Whether `tail` is what one write of a frame of at most `largest` bytes
// leaves unfinished: part of the frame, followed by zeros or not, or zeros
// alone, and never more bytes than that frame. A tail as long as the frame
// its length field names is part of it only when zeros end it: otherwise it
// is that frame whole or damaged.
bool is_unfinished_frame(util::ByteView tail, std::uint64_t largest) {
  const util::ByteView written = without_trailing_zeros(tail);
  if (written.size() < kFrameLengthBytes) return tail.size() <= largest;
  const auto size = named_frame_size(written);
  if (!size || *size > largest) return false;
  return tail.size() < *size || (tail.size() == *size && written.size() < tail.size());
}

// Whether what lies beyond the acknowledged frames of each file is what one
// unfinished append leaves: nothing, or its event frame, whole or
// unfinished, and nothing of its anchor frame; or its whole event frame and
// its anchor frame unfinished, an append writing its anchor only once its
// event is durable.
bool is_one_unfinished_append(util::ByteView event_tail, util::ByteView anchor_tail, std::uint64_t largest_anchor) {
  if (anchor_tail.empty()) return is_one_whole_frame(event_tail) || is_unfinished_frame(event_tail, kMaxFrameBytes);
  return is_one_whole_frame(event_tail) && is_unfinished_frame(anchor_tail, largest_anchor);
}

struct LeadingFrames {
  std::uint64_t end = 0;
  std::uint64_t count = 0;
};

// The whole frames that hold their digests at the start of `data`, at most `limit` of them.
LeadingFrames leading_frames(util::ByteView data, std::uint64_t limit) {
  LeadingFrames frames;
  while (frames.count < limit) {
    const auto size = whole_frame_at(data.subspan(frames.end));
    if (!size) break;
    frames.end += *size;
    ++frames.count;
  }
  return frames;
}

}  // namespace

bool may_be_unacknowledged_tail(util::Code refusal) {
  return refusal == codes::TORN_RECORD || refusal == codes::TORN_OR_EXCESS_RECORDS ||
         refusal == codes::FRAME_LENGTH_INVALID || refusal == codes::RECORD_DIGEST_MISMATCH ||
         refusal == codes::DURABLE_HEAD_HIGHWATER_MISMATCH;
}

std::uint64_t largest_anchor_frame(std::string_view schema, std::uint64_t record_capacity) {
  const std::string digest(64, 'f');
  const HeadAnchor longest{
      std::string(schema), std::string(32, 'f'), record_capacity, digest, kRecordFileBound, digest};
  return kFrameOverheadBytes + util::serialize_record_bytes(longest).size();
}

std::optional<AcknowledgedPrefix> find_acknowledged_prefix(util::ByteView events, util::ByteView anchors,
                                                           std::string_view schema, std::uint64_t record_capacity) {
  const LeadingFrames anchored = leading_frames(anchors, record_capacity);
  const LeadingFrames beneath = leading_frames(events, anchored.count);
  if (beneath.count < anchored.count) return std::nullopt;
  const std::uint64_t largest_anchor = largest_anchor_frame(schema, record_capacity);
  if (!is_one_unfinished_append(events.subspan(beneath.end), anchors.subspan(anchored.end), largest_anchor)) {
    return std::nullopt;
  }
  return AcknowledgedPrefix{beneath.end, anchored.end};
}

}  // namespace kestrane::chained_log
