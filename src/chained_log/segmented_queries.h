#pragma once

#include <cstdint>
#include <string>

#include "chained_log/segmented_log.h"

// Read-only views of what an open segmented log holds in memory: its last two
// segments. Records of older segments are never loaded and never seen here.
// Nothing touches a file or can fail; a record given out refers into the log
// and stays valid while the log is open and not appended to.
namespace kestrane::chained_log {

// The whole log's record count and the digest that its newest record left.
struct LogHead {
  std::uint64_t seq = 0;
  std::string head;

  friend bool operator==(const LogHead&, const LogHead&) = default;
};

// An empty current segment still carries the head of the segment before it in
// its meta, so the head never depends on whether that segment is held.
template <typename T>
LogHead log_head(const SegmentedLog<T>& log) {
  const auto& current = log.current();
  const auto& meta = current.meta();
  const auto count = static_cast<std::uint64_t>(current.records().size());
  return LogHead{meta.records_before + count, count == 0 ? meta.previous_segment_head : current.head()};
}

// The newest record held, or none.
template <typename T>
const T* last_record(const SegmentedLog<T>& log) {
  if (!log.current().records().empty()) return &log.current().records().back();
  if (log.previous() && !log.previous()->records().empty()) return &log.previous()->records().back();
  return nullptr;
}

// Calls `visit` on every record held, oldest first: the previous segment's,
// then the current one's.
template <typename T, typename Visit>
void for_each_held(const SegmentedLog<T>& log, Visit visit) {
  if (log.previous()) {
    for (const T& record : log.previous()->records()) visit(record);
  }
  for (const T& record : log.current().records()) visit(record);
}

// The oldest record held for which `matches` is true, or none.
template <typename T, typename Predicate>
const T* find_held(const SegmentedLog<T>& log, Predicate matches) {
  if (log.previous()) {
    for (const T& record : log.previous()->records()) {
      if (matches(record)) return &record;
    }
  }
  for (const T& record : log.current().records()) {
    if (matches(record)) return &record;
  }
  return nullptr;
}

}  // namespace kestrane::chained_log
