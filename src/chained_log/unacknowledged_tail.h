#pragma once

#include <cstdint>
#include <optional>

#include "util/bytes.h"
#include "util/error_code.h"

// What an append that never returned can leave at the end of a log's two
// record files. An append writes and flushes its event frame, then its anchor
// frame, and only then returns; a process killed, or a machine losing power,
// part way leaves at most one event frame, whole or in part, beyond the last
// anchored one, and at most part of one anchor frame. No caller ever acted on
// that record, so cutting it off loses nothing that was acknowledged.
namespace kestrane::chained_log {

// Whether an open may cut such a tail off before it verifies the log. Only a
// process that holds the log to write to it may; a reader reports what it
// finds and changes nothing.
enum class TailPolicy { refuse, cut_unacknowledged };

// Whether an open's refusal is one that such a tail gives: a frame cut short,
// or one record file holding a frame more than the other. Any other refusal
// (a failed read, say) stands as it is.
bool may_be_unacknowledged_tail(util::Code refusal);

// Where the acknowledged bytes of each record file end.
struct AcknowledgedPrefix {
  std::uint64_t events_end = 0;
  std::uint64_t anchors_end = 0;
};

// The prefix that the anchors fix: every whole anchor frame (at most
// `frame_limit`), and as many event frames. None when events.log holds fewer
// whole frames than that, or when more lies beyond the prefix than one
// unfinished append leaves: a whole anchor frame, two event frames, or a
// length field that no append writes. Only frame lengths are read here; the
// open verifies the prefix as it verifies any log.
std::optional<AcknowledgedPrefix> find_acknowledged_prefix(util::ByteView events, util::ByteView anchors,
                                                           std::uint64_t frame_limit);

}  // namespace kestrane::chained_log
