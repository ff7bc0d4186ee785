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

util::Result<SegmentedRoot> open_segmented_root(std::string_view root, std::string_view schema,
                                                std::chrono::nanoseconds lock_timeout, const SegmentSteps& steps) {
  if (auto valid = guards::validate_local_path(root); !valid) return valid.error();
  auto lock = wait_for_log_lock(root, lock_timeout);
  if (!lock) return lock.error();
  const auto count = count_segments(root);
  if (!count) return count.error();
  const auto current = steps.open(segment_path(root, *count), SegmentRole::current);
  if (!current) return current.error();
  if (auto checked = check_last_segment_meta(*count, current->meta); !checked) return checked.error();
  if (*count > 1) {
    const auto previous = steps.open(segment_path(root, *count - 1), SegmentRole::previous);
    if (!previous) return previous.error();
    const auto linked = check_segment_link(previous->meta, previous->head, previous->record_count, current->meta);
    if (!linked) return linked.error();
  }
  return SegmentedRoot{std::move(*lock), std::string(root), std::string(schema)};
}

util::Result<SegmentedRoot> create_segmented_root(std::string_view root, std::string_view schema,
                                                  std::chrono::nanoseconds lock_timeout, const SegmentSteps& steps) {
  if (auto made = guards::create_new_directory(root); !made) return made.error();
  auto lock = wait_for_log_lock(root, lock_timeout);
  if (!lock) return lock.error();
  auto log_id = guards::random_hex_id();
  if (!log_id) return log_id.error();
  if (auto first = steps.create(segment_path(root, 1), std::move(*log_id), genesis_meta()); !first) {
    return first.error();
  }
  return SegmentedRoot{std::move(*lock), std::string(root), std::string(schema)};
}

util::Result<void> create_next_segment(const SegmentedRoot& root, const SegmentSummary& current,
                                       const SegmentSteps& steps) {
  const auto meta = next_segment_meta(current.meta, current.head, current.record_count);
  if (!meta) return codes::SEGMENTED_LOG_FULL;
  auto log_id = guards::random_hex_id();
  if (!log_id) return log_id.error();
  return steps.create(segment_path(root.root, meta->segment), std::move(*log_id), *meta);
}

util::Result<void> create_through_staging(std::string_view root,
                                          const std::function<util::Result<void>(const std::string& staging)>& build) {
  const auto staging = choose_staging_path(root);
  if (!staging) return staging.error();
  if (auto built = build(*staging); !built) return built;
  return move_into_place(*staging, root);
}

}  // namespace kestrane::chained_log
