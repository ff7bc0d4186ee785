#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chained_log/records.h"
#include "util/result.h"

// The root of a segmented log: its log.lock and the segment directories
// "seg-" + 8 decimal digits, numbered from 1 without gaps, each a chained log
// whose meta links it to the segment before it.
//
// A segment appears whole or not at all: a roll-over builds the next segment
// under a staging name in the root ("seg-" + 8 digits + ".staging-" + 32 hex)
// and renames it into place only once its files and its folder are durable.
// A roll-over stopped before that rename (a kill, a power cut, a failed call)
// leaves its staging folder, which the inventory passes over and nothing
// removes; the next roll-over builds under a staging name of its own. So the
// last segment of a log is always complete, and a stopped roll-over never
// blocks a later open, append or roll-over.
namespace kestrane::chained_log {

inline constexpr std::string_view kLogLockName = "log.lock";
// The most that 8 digits can number.
inline constexpr std::uint64_t kMaxSegmentNumber = 99'999'999;

// "seg-" and the number zero-padded to 8 digits.
std::string segment_directory_name(std::uint64_t number);

// The meta of segment 1: nothing before it.
SegmentMeta genesis_meta();

// The meta of the segment that follows a full one holding `count` records whose
// last head is `head`; none when the log can take no further segment (past
// segment 99,999,999, or a record total beyond 64 bits).
std::optional<SegmentMeta> next_segment_meta(const SegmentMeta& full, std::string_view head, std::uint64_t count);

// Lists the root and returns the number of its segments, n, once the members
// are exactly log.lock (if there), segments 1 to n and staging folders of
// segments. Never asks whether a member is a file or a folder.
util::Result<std::uint64_t> count_segments(std::string_view root);

// The checks of the last segment's own meta against its number n:
// "SEGMENT_META_MISMATCH", and for a lone segment "SEGMENT_GENESIS_MISMATCH".
util::Result<void> check_last_segment_meta(std::uint64_t n, const SegmentMeta& meta);

// The link from the segment before the last one (its meta, head and record
// count) to the last one's meta: "SEGMENT_LINK_MISMATCH" when it does not hold.
util::Result<void> check_segment_link(const SegmentMeta& previous, std::string_view previous_head,
                                      std::uint64_t previous_count, const SegmentMeta& current);

}  // namespace kestrane::chained_log
