#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chained_log/chained_log.h"
#include "chained_log/directory_probe.h"
#include "chained_log/format.h"
#include "chained_log/log_lock.h"
#include "chained_log/records.h"
#include "chained_log/segmented_root.h"
#include "util/path_text.h"
#include "util/result.h"

namespace kestrane::chained_log {

// One hash-linked history of records of type T kept as a row of segment
// directories under a root, each a chained log of at most 1,000 records whose
// meta links it to the segment before. An open log holds the root's log.lock
// and its last two segments (`previous` and `current`) without sharing, so no
// other opener, in this process or another, gets past the lock until it is
// dropped. Appends go to the current segment; a full one is rolled over first.
// Everything but the typed segments is done by the untyped steps of
// segmented_root.h. As with ChainedLog, its functions are defined below the
// class, so a program can instantiate the log of its record type once.
template <typename T>
class SegmentedLog {
 public:
  using Segment = ChainedLog<T, SegmentMeta>;

  // Opens an existing root: the lock, then the inventory, then the last
  // segment and the one before it, each verified whole, and the link between
  // them. Older segments are checked by name only. Appends go to the last
  // segment alone, so only it can end in an unacknowledged tail, which `tail`
  // lets the open hold for the writer to cut (see ChainedLog::open).
  static util::Result<SegmentedLog> open(std::string_view root, std::string_view schema,
                                         std::chrono::nanoseconds lock_timeout, TailPolicy tail = TailPolicy::refuse);

  // Makes a new root in place, whose parent must exist, holding its lock and
  // an empty first segment with a log id of its own.
  static util::Result<SegmentedLog> create(std::string_view root, std::string_view schema,
                                           std::chrono::nanoseconds lock_timeout);

  // Builds the log complete (with `first_record` when given) under a staging
  // name beside `root`, renames it into place and opens whatever log then
  // stands at `root`. When another creator's log got there first, that one is
  // returned, without `first_record`, and this call's staging directory stays.
  static util::Result<SegmentedLog> create_atomically(std::string_view root, std::string_view schema,
                                                      std::optional<T> first_record);

  // Opens the log `member` in `directory`, or creates it empty through a
  // staging directory when it is absent. Whoever may create a log writes to
  // it, so an unacknowledged tail is held for its next append to cut.
  static util::Result<SegmentedLog> open_or_create(std::string_view directory, std::string_view member,
                                                   std::string_view schema);

  // Dropping releases the previous segment, then the current one, and the
  // lock last, so that whoever takes the lock next finds the segments free.
  ~SegmentedLog() { previous_.reset(); }
  SegmentedLog(SegmentedLog&&) noexcept = default;
  SegmentedLog& operator=(SegmentedLog&& other) noexcept {
    previous_ = std::move(other.previous_);
    current_ = std::move(other.current_);
    root_ = std::move(other.root_);
    return *this;
  }

  // Appends one record to the current segment, after rolling over to a new
  // linked segment when the current one is full (see segment_layout.h for how
  // a segment appears whole or not at all). A failed roll-over changes
  // nothing in memory and poisons nothing; a failed append poisons the
  // current segment. The record is gone after a failure.
  util::Result<void> append(T record);

  // Cuts the tail that a writer's open held in the current segment, if any.
  util::Result<void> cut_unacknowledged_tail() { return current_.cut_unacknowledged_tail(); }

  const std::string& root() const { return root_.root; }
  const std::string& schema() const { return root_.schema; }
  const std::optional<Segment>& previous() const { return previous_; }
  const Segment& current() const { return current_; }

 private:
  // The segments that the untyped steps open or create, held until the log is built.
  class Slots {
   public:
    explicit Slots(std::string_view schema, TailPolicy tail = TailPolicy::refuse) : schema_(schema), tail_(tail) {}
    Slots(Slots&&) noexcept = default;

    SegmentSteps steps() {
      return {[this](const std::string& path, SegmentRole role) { return open_segment(path, role); },
              [this](const std::string& path, std::string log_id, const SegmentMeta& meta) {
                return create_segment(path, std::move(log_id), meta);
              },
              [this] {
                previous.reset();
                current.reset();
              }};
    }

    std::optional<Segment> previous;
    std::optional<Segment> current;

   private:
    util::Result<SegmentSummary> open_segment(const std::string& path, SegmentRole role) {
      auto opened = Segment::open(path, schema_, role == SegmentRole::current ? tail_ : TailPolicy::refuse);
      if (!opened) return opened.error();
      std::optional<Segment>& slot = role == SegmentRole::current ? current : previous;
      slot.emplace(std::move(*opened));
      return summary_of(*slot);
    }

    util::Result<void> create_segment(const std::string& path, std::string log_id, const SegmentMeta& meta) {
      const auto created = Segment::create(path, schema_, std::move(log_id), meta);
      if (!created) return created.error();
      return {};
    }

    std::string_view schema_;
    TailPolicy tail_;
  };

  static SegmentSummary summary_of(const Segment& segment) {
    return SegmentSummary{segment.meta(), segment.head(), segment.records().size()};
  }

  SegmentedLog(SegmentedRoot root, Slots slots)
      : root_(std::move(root)), previous_(std::move(slots.previous)), current_(std::move(*slots.current)) {}

  util::Result<void> roll_over();

  SegmentedRoot root_;
  std::optional<Segment> previous_;
  Segment current_;
};

template <typename T>
util::Result<SegmentedLog<T>> SegmentedLog<T>::open(std::string_view root, std::string_view schema,
                                                    std::chrono::nanoseconds lock_timeout, TailPolicy tail) {
  Slots slots(schema, tail);
  auto opened = open_segmented_root(root, schema, lock_timeout, slots.steps());
  if (!opened) return opened.error();
  return SegmentedLog(std::move(*opened), std::move(slots));
}

template <typename T>
util::Result<SegmentedLog<T>> SegmentedLog<T>::create(std::string_view root, std::string_view schema,
                                                      std::chrono::nanoseconds lock_timeout) {
  Slots slots(schema);
  auto created = create_segmented_root(root, schema, lock_timeout, slots.steps());
  if (!created) return created.error();
  return SegmentedLog(std::move(*created), std::move(slots));
}

template <typename T>
util::Result<SegmentedLog<T>> SegmentedLog<T>::create_atomically(std::string_view root, std::string_view schema,
                                                                 std::optional<T> first_record) {
  // The staged log is dropped before the rename, so that it is whole on
  // disk and nothing in it is held.
  const auto built = create_through_staging(root, [&](const std::string& staging) -> util::Result<void> {
    auto staged = create(staging, schema, kLogLockTimeout);
    if (!staged) return staged.error();
    if (first_record) return staged->append(std::move(*first_record));
    return {};
  });
  if (!built) return built.error();
  return open(root, schema, kLogLockTimeout);
}

template <typename T>
util::Result<SegmentedLog<T>> SegmentedLog<T>::open_or_create(std::string_view directory, std::string_view member,
                                                              std::string_view schema) {
  const std::string root = util::join_path(directory, member);
  const auto presence = probe_log_directory(root);
  if (!presence) return presence.error();
  if (*presence == DirectoryPresence::present) {
    return open(root, schema, kLogLockTimeout, TailPolicy::cut_unacknowledged);
  }
  return create_atomically(root, schema, std::nullopt);
}

template <typename T>
util::Result<void> SegmentedLog<T>::append(T record) {
  if (current_.records().size() >= kSegmentCapacity) {
    if (auto rolled = roll_over(); !rolled) return rolled;
  }
  return current_.append(std::move(record));
}

template <typename T>
util::Result<void> SegmentedLog<T>::roll_over() {
  Slots slots(root_.schema);
  if (auto created = create_next_segment(root_, summary_of(current_), slots.steps()); !created) return created;
  previous_.reset();
  previous_.emplace(std::move(current_));
  current_ = std::move(*slots.current);
  return {};
}

}  // namespace kestrane::chained_log
