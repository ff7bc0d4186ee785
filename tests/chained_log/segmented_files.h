#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chained_log/segment_layout.h"
#include "chained_log/segmented_log.h"
#include "log_files.h"

// Segmented logs of the tests' notes: spelled out on disk exactly as appends
// would have written them (without their cost), and read back.
namespace kestrane::chained_log::testing {

using NoteSegments = SegmentedLog<Note>;

// A lock timeout short enough for tests that expect the lock to stay busy.
inline constexpr std::chrono::nanoseconds kShortLockTimeout = std::chrono::milliseconds(20);

// Changes a segment's meta as it is written; the segments after it still link
// to the meta it should have had.
using MetaTweak = std::function<void(std::uint64_t segment, SegmentMeta& meta)>;

// Segment k (from 1) holds counts[k - 1] notes, which number on across the
// log from 1; each segment has its own log id.
std::vector<LogFiles> spell_out_segments(const std::vector<std::size_t>& counts, const MetaTweak& tweak = {});

// Makes `root` with an empty log.lock and the segments in it.
void write_segmented_log(std::string_view root, const std::vector<LogFiles>& segments);

SegmentMeta meta_on_disk(std::string_view segment_dir);
// The digest text of a segment's last event payload, as its head.
std::string head_of(const LogFiles& segment);
// notes first..last, in order.
std::vector<Note> notes(std::uint64_t first, std::uint64_t last);
// What an open log holds: the previous segment's records, then the current one's.
std::vector<Note> records_held(const NoteSegments& log);
// What the log at `root` holds once opened (nothing when it does not open).
std::vector<Note> records_in(std::string_view root);
// A staging directory's name for the root named `root_name`.
bool is_staging_name(std::string_view name, std::string_view root_name);
// The names in a folder, sorted.
std::vector<std::string> members_of(std::string_view dir);

}  // namespace kestrane::chained_log::testing

// Instantiated once, in segmented_files.cpp.
extern template class kestrane::chained_log::SegmentedLog<kestrane::chained_log::testing::Note>;
