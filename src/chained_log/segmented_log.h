#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chained_log/chained_log.h"
#include "chained_log/codes.h"
#include "chained_log/directory_probe.h"
#include "chained_log/format.h"
#include "chained_log/log_lock.h"
#include "chained_log/records.h"
#include "chained_log/segment_layout.h"
#include "chained_log/staging.h"
#include "guards/local_path.h"
#include "guards/new_directory.h"
#include "guards/random_id.h"
#include "platform/file.h"
#include "util/path_text.h"
#include "util/result.h"

namespace kestrane::chained_log {

// One hash-linked history of records of type T kept as a row of segment
// directories under a root, each a chained log of at most 1,000 records whose
// meta links it to the segment before. An open log holds the root's log.lock
// and its last two segments (`previous` and `current`) without sharing, so no
// other opener, in this process or another, gets past the lock until it is
// dropped. Appends go to the current segment; a full one is rolled over first.
template <typename T>
class SegmentedLog {
 public:
  using Segment = ChainedLog<T, SegmentMeta>;

  // Opens an existing root: the lock, then the inventory, then the last
  // segment and the one before it, each verified whole, and the link between
  // them. Older segments are checked by name only.
  static util::Result<SegmentedLog> open(std::string_view root, std::string_view schema,
                                         std::chrono::nanoseconds lock_timeout) {
    if (auto valid = guards::validate_local_path(root); !valid) return valid.error();
    auto lock = wait_for_log_lock(root, lock_timeout);
    if (!lock) return lock.error();
    const auto count = count_segments(root);
    if (!count) return count.error();
    auto current = Segment::open(segment_path(root, *count), schema);
    if (!current) return current.error();
    if (auto checked = check_last_segment_meta(*count, current->meta()); !checked) return checked.error();
    std::optional<Segment> previous;
    if (*count > 1) {
      auto opened = Segment::open(segment_path(root, *count - 1), schema);
      if (!opened) return opened.error();
      const auto linked = check_segment_link(opened->meta(), opened->head(), opened->records().size(), current->meta());
      if (!linked) return linked.error();
      previous.emplace(std::move(*opened));
    }
    return SegmentedLog(std::move(*lock), root, schema, std::move(previous), std::move(*current));
  }

  // Makes a new root in place, whose parent must exist, holding its lock and
  // an empty first segment with a log id of its own.
  static util::Result<SegmentedLog> create(std::string_view root, std::string_view schema,
                                           std::chrono::nanoseconds lock_timeout) {
    if (auto made = guards::create_new_directory(root); !made) return made.error();
    auto lock = wait_for_log_lock(root, lock_timeout);
    if (!lock) return lock.error();
    auto log_id = guards::random_hex_id();
    if (!log_id) return log_id.error();
    auto first = Segment::create(segment_path(root, 1), schema, std::move(*log_id), genesis_meta());
    if (!first) return first.error();
    return SegmentedLog(std::move(*lock), root, schema, std::nullopt, std::move(*first));
  }

  // Builds the log complete (with `first_record` when given) under a staging
  // name beside `root`, renames it into place and opens whatever log then
  // stands at `root`. When another creator's log got there first, that one is
  // returned, without `first_record`, and this call's staging directory stays.
  static util::Result<SegmentedLog> create_atomically(std::string_view root, std::string_view schema,
                                                      std::optional<T> first_record) {
    const auto staging = choose_staging_path(root);
    if (!staging) return staging.error();
    if (auto built = build_staged(*staging, schema, std::move(first_record)); !built) return built.error();
    if (auto moved = move_into_place(*staging, root); !moved) return moved.error();
    return open(root, schema, kLogLockTimeout);
  }

  // Opens the log `member` in `directory`, or creates it empty through a
  // staging directory when it is absent.
  static util::Result<SegmentedLog> open_or_create(std::string_view directory, std::string_view member,
                                                   std::string_view schema) {
    const std::string root = util::join_path(directory, member);
    const auto presence = probe_log_directory(root);
    if (!presence) return presence.error();
    if (*presence == DirectoryPresence::present) return open(root, schema, kLogLockTimeout);
    return create_atomically(root, schema, std::nullopt);
  }

  // Dropping releases the previous segment, then the current one, and the
  // lock last, so that whoever takes the lock next finds the segments free.
  ~SegmentedLog() { previous_.reset(); }
  SegmentedLog(SegmentedLog&&) = default;
  SegmentedLog& operator=(SegmentedLog&& other) noexcept {
    previous_ = std::move(other.previous_);
    current_ = std::move(other.current_);
    root_ = std::move(other.root_);
    schema_ = std::move(other.schema_);
    root_lock_ = std::move(other.root_lock_);
    return *this;
  }

  // Appends one record to the current segment, after rolling over to a new
  // linked segment when the current one is full. A failed roll-over changes
  // nothing in memory and poisons nothing; a failed append poisons the
  // current segment. The record is gone after a failure.
  util::Result<void> append(T record) {
    if (current_.records().size() >= kSegmentCapacity) {
      if (auto rolled = roll_over(); !rolled) return rolled;
    }
    return current_.append(std::move(record));
  }

  const std::string& root() const { return root_; }
  const std::string& schema() const { return schema_; }
  const std::optional<Segment>& previous() const { return previous_; }
  const Segment& current() const { return current_; }

 private:
  SegmentedLog(platform::FileHandle root_lock, std::string_view root, std::string_view schema,
               std::optional<Segment> previous, Segment current)
      : root_lock_(std::move(root_lock)),
        root_(root),
        schema_(schema),
        previous_(std::move(previous)),
        current_(std::move(current)) {}

  static std::string segment_path(std::string_view root, std::uint64_t number) {
    return util::join_path(root, segment_directory_name(number));
  }

  // The staged log is dropped before this returns, so that it is whole on disk
  // and nothing in it is held when it is renamed.
  static util::Result<void> build_staged(const std::string& staging, std::string_view schema,
                                         std::optional<T> first_record) {
    auto staged = create(staging, schema, kLogLockTimeout);
    if (!staged) return staged.error();
    if (first_record) return staged->append(std::move(*first_record));
    return {};
  }

  util::Result<void> roll_over() {
    const auto meta = next_segment_meta(current_.meta(), current_.head(), current_.records().size());
    if (!meta) return codes::SEGMENTED_LOG_FULL;
    auto log_id = guards::random_hex_id();
    if (!log_id) return log_id.error();
    auto next = Segment::create(segment_path(root_, meta->segment), schema_, std::move(*log_id), *meta);
    if (!next) return next.error();
    previous_.reset();
    previous_.emplace(std::move(current_));
    current_ = std::move(*next);
    return {};
  }

  platform::FileHandle root_lock_;
  std::string root_;
  std::string schema_;
  std::optional<Segment> previous_;
  Segment current_;
};

}  // namespace kestrane::chained_log
