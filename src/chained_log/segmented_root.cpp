/*
 * Opens, creates and extends a segmented log's root, leaving the typed work of opening and
 * creating one segment to the caller's SegmentSteps. Opening takes the root's lock first, then
 * counts the segments, opens the newest and, when there is more than one, the one before it, and
 * checks the link between them. A new segment is built under a staging name and renamed into place
 * before it is opened, so it is never seen half made under its final name. Each step returns the
 * first error it meets.
 */
#include "chained_log/segmented_root.h"

#include <utility>

#include "chained_log/codes.h"
#include "chained_log/log_lock.h"
#include "chained_log/segment_layout.h"
#include "chained_log/staging.h"
#include "guards/local_path.h"
#include "guards/new_directory.h"
#include "guards/random_id.h"
#include "util/path_text.h"

namespace kestrane::chained_log {

std::string segment_path(std::string_view root, std::uint64_t number) {
  return util::join_path(root, segment_directory_name(number));
}

namespace {

// The inventory, then the last segment and the one before it, opened through
// `steps`, and the link between them.
util::Result<void> open_last_segments(std::string_view root, const SegmentSteps& steps) {
  // The count of segments is also the number of the newest one, which is the one opened as
  // current.
  const auto count = count_segments(root);
  if (!count) return count.error();
  const auto current = steps.open(segment_path(root, *count), SegmentRole::current);
  if (!current) return current.error();
  if (auto checked = check_last_segment_meta(*count, current->meta); !checked) return checked.error();
  // Segment 1 has no predecessor, so only its own meta is checked against its number.
  if (*count > 1) {
    const auto previous = steps.open(segment_path(root, *count - 1), SegmentRole::previous);
    if (!previous) return previous.error();
    const auto linked = check_segment_link(previous->meta, previous->head, previous->record_count, current->meta);
    if (!linked) return linked.error();
  }
  return {};
}

}  // namespace

util::Result<SegmentedRoot> open_segmented_root(std::string_view root, std::string_view schema,
                                                std::chrono::nanoseconds lock_timeout, const SegmentSteps& steps) {
  if (auto valid = guards::validate_local_path(root); !valid) return valid.error();
  auto lock = wait_for_log_lock(root, lock_timeout);
  if (!lock) return lock.error();
  if (auto opened = open_last_segments(root, steps); !opened) {
    // Whoever takes the lock next must find nothing of the log held.
    steps.let_go();
    return opened.error();
  }
  return SegmentedRoot{std::move(*lock), std::string(root), std::string(schema)};
}

util::Result<SegmentedRoot> create_segmented_root(std::string_view root, std::string_view schema,
                                                  std::chrono::nanoseconds lock_timeout, const SegmentSteps& steps) {
  // The root must not exist yet, so the first segment is built in place without staging.
  if (auto made = guards::create_new_directory(root); !made) return made.error();
  auto lock = wait_for_log_lock(root, lock_timeout);
  if (!lock) return lock.error();
  auto log_id = guards::random_hex_id();
  if (!log_id) return log_id.error();
  const std::string first = segment_path(root, 1);
  if (auto created = steps.create(first, std::move(*log_id), genesis_meta()); !created) return created.error();
  if (auto opened = steps.open(first, SegmentRole::current); !opened) return opened.error();
  return SegmentedRoot{std::move(*lock), std::string(root), std::string(schema)};
}

util::Result<void> create_next_segment(const SegmentedRoot& root, const SegmentSummary& current,
                                       const SegmentSteps& steps) {
  // No meta means no further segment number fits, which is reported as the log being full rather
  // than as an error of its own.
  const auto meta = next_segment_meta(current.meta, current.head, current.record_count);
  if (!meta) return codes::SEGMENTED_LOG_FULL;
  auto log_id = guards::random_hex_id();
  if (!log_id) return log_id.error();
  const std::string path = segment_path(root.root, meta->segment);
  // The builder writes into the staging path, not the final one; the log id is moved into it
  // there.
  const auto built = create_through_staging(
      path, [&](const std::string& staging) { return steps.create(staging, std::move(*log_id), *meta); });
  if (!built) return built;
  // The path may now hold a segment that an earlier attempt had already moved into place, so it is
  // checked rather than trusted.
  const auto next = steps.open(path, SegmentRole::current);
  if (!next) return next.error();
  if (auto checked = check_last_segment_meta(meta->segment, next->meta); !checked) return checked;
  // The new segment must carry the summary of the full one, its head and record count, as its
  // predecessor.
  return check_segment_link(current.meta, current.head, current.record_count, next->meta);
}

util::Result<void> create_through_staging(std::string_view root,
                                          const std::function<util::Result<void>(const std::string& staging)>& build) {
  // The staging directory sits beside `root` under a fresh random name, so concurrent builders
  // never share one.
  const auto staging = choose_staging_path(root);
  if (!staging) return staging.error();
  if (auto built = build(*staging); !built) return built;
  return move_into_place(*staging, root);
}

}  // namespace kestrane::chained_log
