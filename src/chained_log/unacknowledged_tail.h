#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/bytes.h"
#include "util/error_code.h"

// What an append that never returned can leave at the end of a log's two
// record files. An append writes and flushes its event frame, then its anchor
// frame, and only then returns; a process killed, or a machine losing power,
// part way leaves beyond the last anchored record either part of one event
// frame, or the whole event frame and part of its anchor frame. A power cut
// may also keep the length that an unflushed write gave its file while the
// bytes that never reached the disk read as zeros (a file system may make a
// file's new length durable before its data), so the part of a frame may be
// followed by zeros, or be zeros alone. No caller ever acted on that record,
// so cutting it off loses nothing that was acknowledged. A last anchor frame
// that a disk lost, zeroed or gave a longer length field after its append
// returned takes the same shape, as does one with a changed byte whose digest
// ends in a zero byte, and the acknowledged record under it is cut alike,
// unless a caller that holds the log against another one refuses.
namespace kestrane::chained_log {

// Whether an open may take a log as far as its acknowledged records when
// such a tail follows them. Only a process that holds the log to write to it
// may, and it cuts the tail once it goes on with the log (see
// LogState::cut_unacknowledged_tail); a reader reports what it finds and
// changes nothing.
enum class TailPolicy { refuse, cut_unacknowledged };

// Whether an open's refusal is one that such a tail gives: a frame cut short,
// a length or digest that zeros left, or one record file holding a frame more
// than the other. Any other refusal (a failed read, say) stands as it is.
bool may_be_unacknowledged_tail(util::Code refusal);

// The most bytes one append writes to head-anchors.log of a log of `schema`
// holding at most `record_capacity` records: the frame of an anchor with the
// longest sequence and event end it can hold. (One append writes at most
// kMaxFrameBytes to events.log.)
std::uint64_t largest_anchor_frame(std::string_view schema, std::uint64_t record_capacity);

// Where the acknowledged bytes of each record file end.
struct AcknowledgedPrefix {
  std::uint64_t events_end = 0;
  std::uint64_t anchors_end = 0;
};

// The prefix that the anchors fix: every whole anchor frame that holds its
// digest (at most `record_capacity`), and as many event frames. Beyond it one
// unfinished append may have left, in events.log, part of one frame, or zeros
// after such a part or alone, no more than the frame that the part's length
// field names, or than kMaxFrameBytes where no length can be read; or the
// whole event frame, and in head-anchors.log the same of one anchor frame,
// within largest_anchor_frame. None when events.log holds fewer frames than
// the anchors, or anything else lies beyond: two frames, part of an event
// frame beside part of an anchor frame, a length field no append writes, a
// frame of the length it names whose digest fails and whose last byte is not
// zero, more zeros than one frame. Only frames are read here; the open
// verifies the prefix as it verifies any log.
std::optional<AcknowledgedPrefix> find_acknowledged_prefix(util::ByteView events, util::ByteView anchors,
                                                           std::string_view schema, std::uint64_t record_capacity);

}  // namespace kestrane::chained_log
