#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chained_log/unacknowledged_tail.h"
#include "platform/file.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::chained_log {

// Names beyond the four fixed members that a directory may hold (a journal's
// may-marker files); a log without one admits no other name.
using MemberFilter = std::function<bool(std::string_view name)>;

// The schema and log id that an initialization record names.
struct LogIdentity {
  std::string schema;
  std::string log_id;
};

// What the chain walk checks of one event envelope.
struct EnvelopeHeader {
  std::string schema;
  std::string log_id;
  std::uint64_t sequence = 0;
  std::string previous_sha256;
};

// The reads that depend on the log's record and meta types. Each keeps what it
// parsed (the meta, the record) on its own side and gives none to refuse.
struct TypedReaders {
  std::function<std::optional<LogIdentity>(util::ByteView initialization)> initialization;
  std::function<std::optional<EnvelopeHeader>(util::ByteView payload)> envelope;
};

struct OpenRequest {
  std::string_view dir;
  std::string_view schema;
  std::uint64_t record_capacity = 0;
  const MemberFilter* member_filter = nullptr;
  TailPolicy tail = TailPolicy::refuse;
};

struct RecordFileSizes {
  std::uint64_t events = 0;
  std::uint64_t anchors = 0;
};

struct CreateRequest {
  std::string_view dir;
  std::string_view schema;
  std::string log_id;
  util::ByteView initialization;  // the compact initialization record
  std::uint64_t record_capacity = 0;
};

// Everything of an open chained log that does not depend on its record type:
// the held member files, both chain heads, the record count, the two file
// lengths and the poisoned flag. Dropping it closes every handle it holds.
class LogState {
 public:
  struct Opened;

  static util::Result<Opened> open(const OpenRequest& request, const TypedReaders& readers);
  // Opens the log as far as its acknowledged records reach (see
  // unacknowledged_tail.h), verifying them and every other member as the
  // open does, and holds the tail beyond them where it stands until
  // cut_unacknowledged_tail. A log of any other shape is refused unchanged.
  // `refusal` is what the open of the whole log answered, which a failed cut
  // answers again.
  static util::Result<Opened> open_acknowledged_prefix(const OpenRequest& request, const TypedReaders& readers,
                                                       util::Code refusal);
  static util::Result<LogState> create(const CreateRequest& request);

  LogState(LogState&&) noexcept = default;
  LogState& operator=(LogState&&) noexcept = default;

  // Cuts both record files back to the acknowledged records, the anchors
  // first, each flushed before the next, when the open held a tail beyond
  // them; a cut stopped between the two leaves a tail one unfinished append
  // could leave. The writer calls it once it goes on with the log, so that a
  // writer refused on what it read leaves every byte as it found it. A failed
  // cut answers the open's refusal, poisons nothing and may be tried again.
  util::Result<void> cut_unacknowledged_tail();

  // Refuses a poisoned log, then a full one (which poisons it); otherwise the
  // sequence that the next record takes.
  util::Result<std::uint64_t> next_sequence();
  // Refuses an append before any I/O with `code`; like every failed append,
  // the refusal poisons the log.
  util::ErrorCode refuse_append(util::Code code);
  // Cuts a held tail first, so that no frame ever lands beyond one; then
  // writes and flushes the event frame of `envelope_payload`, then its anchor
  // frame, and only then counts the record. Every failure after the cut
  // poisons the log.
  util::Result<void> append_envelope(util::ByteView envelope_payload);
  // Poisons the log for good: later appends are refused and the marker file
  // makes every later open of the directory refuse it. Never fails.
  void mark_persistence_uncertain();
  // Holds a handle that belongs with the log (a journal's may-marker file)
  // until the log is dropped.
  void keep_marker_handle(platform::FileHandle handle);

  const std::string& dir() const { return dir_; }
  const std::string& schema() const { return schema_; }
  const std::string& log_id() const { return log_id_; }
  const std::string& head() const { return head_; }
  const std::string& anchor_head() const { return anchor_head_; }
  std::uint64_t record_count() const { return record_count_; }
  std::uint64_t record_capacity() const { return record_capacity_; }
  std::uint64_t events_len() const { return events_len_; }
  std::uint64_t anchors_len() const { return anchors_len_; }
  std::size_t marker_handle_count() const { return marker_handles_.size(); }
  bool poisoned() const { return poisoned_; }

 private:
  class Opener;

  LogState(std::string_view dir, std::string_view schema, std::uint64_t record_capacity);

  util::Result<void> write_frames(util::ByteView envelope_payload);

  // A tail beyond the acknowledged records, left on disk by the open: the
  // record files' sizes then, and the refusal of the open of the whole log.
  struct HeldTail {
    RecordFileSizes on_disk;
    util::Code refusal;
  };

  std::string dir_;
  std::string schema_;
  std::vector<platform::FileHandle> marker_handles_;
  std::string log_id_;
  std::string head_;
  std::string anchor_head_;
  platform::FileHandle owner_lock_;
  platform::FileHandle initialization_file_;
  platform::FileHandle events_file_;
  platform::FileHandle anchors_file_;
  std::uint64_t record_capacity_ = 0;
  std::uint64_t record_count_ = 0;
  std::uint64_t events_len_ = 0;
  std::uint64_t anchors_len_ = 0;
  bool poisoned_ = false;
  std::optional<HeldTail> tail_;
};

struct LogState::Opened {
  LogState state;
  // Full paths of the members that the filter admitted, in ascending order.
  std::vector<std::string> extra_members;
};

}  // namespace kestrane::chained_log
