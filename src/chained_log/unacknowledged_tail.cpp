#include "chained_log/unacknowledged_tail.h"

#include "chained_log/codes.h"
#include "chained_log/frame.h"
#include "util/byte_cursor.h"

namespace kestrane::chained_log {
namespace {

enum class FrameStart { whole, partial, invalid };

// What stands at the start of `rest`: a whole frame (its size in `size`), the
// first bytes of one, or a length field that no append writes.
FrameStart frame_start(util::ByteView rest, std::uint64_t& size) {
  util::ByteCursor cursor(rest);
  const auto length = cursor.read_u32_be();
  if (!length) return FrameStart::partial;
  if (*length == 0 || *length > kMaxPayloadBytes) return FrameStart::invalid;
  size = kFrameOverheadBytes + *length;
  return rest.size() >= size ? FrameStart::whole : FrameStart::partial;
}

struct LeadingFrames {
  std::uint64_t end = 0;
  std::uint64_t count = 0;
};

// The whole frames at the start of `data`, at most `limit` of them.
LeadingFrames leading_frames(util::ByteView data, std::uint64_t limit) {
  LeadingFrames frames;
  std::uint64_t size = 0;
  while (frames.count < limit && frame_start(data.subspan(frames.end), size) == FrameStart::whole) {
    frames.end += size;
    ++frames.count;
  }
  return frames;
}

// Whether `rest` is empty or part of one frame; with `whole_allowed`, one
// whole frame as well.
bool is_one_unfinished_frame(util::ByteView rest, bool whole_allowed) {
  if (rest.empty()) return true;
  std::uint64_t size = 0;
  switch (frame_start(rest, size)) {
    case FrameStart::partial:
      return true;
    case FrameStart::whole:
      return whole_allowed && rest.size() == size;
    case FrameStart::invalid:
      return false;
  }
  return false;
}

}  // namespace

bool may_be_unacknowledged_tail(util::Code refusal) {
  return refusal == codes::TORN_RECORD || refusal == codes::TORN_OR_EXCESS_RECORDS ||
         refusal == codes::DURABLE_HEAD_HIGHWATER_MISMATCH;
}

std::optional<AcknowledgedPrefix> find_acknowledged_prefix(util::ByteView events, util::ByteView anchors,
                                                           std::uint64_t frame_limit) {
  const LeadingFrames anchored = leading_frames(anchors, frame_limit);
  if (!is_one_unfinished_frame(anchors.subspan(anchored.end), false)) return std::nullopt;
  const LeadingFrames beneath = leading_frames(events, anchored.count);
  if (beneath.count < anchored.count) return std::nullopt;
  if (!is_one_unfinished_frame(events.subspan(beneath.end), true)) return std::nullopt;
  return AcknowledgedPrefix{beneath.end, anchored.end};
}

}  // namespace kestrane::chained_log
