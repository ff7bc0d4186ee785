#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "chained_log/records.h"
#include "platform/file.h"
#include "util/result.h"

// The steps of a segmented log that do not depend on its record type: the
// root's lock, its inventory, the checks between the last two segments,
// roll-over and creation through a staging directory. SegmentedLog<T> gives
// them the two typed steps, opening and creating one segment, and holds the
// segments they make.
namespace kestrane::chained_log {

// What the checks between segments need of an opened segment.
struct SegmentSummary {
  SegmentMeta meta;
  std::string head;
  std::uint64_t record_count = 0;
};

enum class SegmentRole { previous, current };

struct SegmentSteps {
  // Opens and verifies the segment directory at `path`, to be held as `role`.
  std::function<util::Result<SegmentSummary>(const std::string& path, SegmentRole role)> open;
  // Makes a new, empty segment directory at `path`, durable, and lets go of it.
  std::function<util::Result<void>(const std::string& path, std::string log_id, const SegmentMeta& meta)> create;
  // Lets go of every segment that `open` holds.
  std::function<void()> let_go;
};

// An opened root: its held log.lock, its path and its schema.
struct SegmentedRoot {
  platform::FileHandle lock;
  std::string root;
  std::string schema;
};

// The lock, then the inventory, then the last segment and the one before it
// (each opened through `steps`), and the link between them. Older segments
// are checked by name only.
util::Result<SegmentedRoot> open_segmented_root(std::string_view root, std::string_view schema,
                                                std::chrono::nanoseconds lock_timeout, const SegmentSteps& steps);

// Makes `root` in place, whose parent must exist, takes its lock and creates
// an empty first segment with a log id of its own.
util::Result<SegmentedRoot> create_segmented_root(std::string_view root, std::string_view schema,
                                                  std::chrono::nanoseconds lock_timeout, const SegmentSteps& steps);

// Builds the segment that follows the full `current` one under a staging name
// in the root, renames it into place and opens it as current, checked against
// `current`; SEGMENTED_LOG_FULL when the log can take no further segment. A
// segment that an earlier attempt moved into place (its folder flush failed)
// is opened in its stead. A failure leaves the staging folder.
util::Result<void> create_next_segment(const SegmentedRoot& root, const SegmentSummary& current,
                                       const SegmentSteps& steps);

// Builds a complete log under a staging name beside `root` with `build`
// (which must let go of it before it returns) and renames it into place;
// whatever log then stands at `root` is the one to open.
util::Result<void> create_through_staging(std::string_view root,
                                          const std::function<util::Result<void>(const std::string& staging)>& build);

// The path of segment `number` under `root`.
std::string segment_path(std::string_view root, std::uint64_t number);

}  // namespace kestrane::chained_log
