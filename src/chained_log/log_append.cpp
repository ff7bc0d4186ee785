/*
 * Appends one record to an open log as an event frame and a head-anchor frame, and poisons the log
 * when an append fails. append_envelope cuts any held tail first. write_frames then compares both
 * files' sizes with the lengths held in memory and writes the event, then the anchor, at each
 * file's end. It advances the count, lengths and heads only after both are flushed. Once the log
 * is poisoned, every append is refused.
 */
#include "chained_log/codes.h"
#include "chained_log/file_io.h"
#include "chained_log/format.h"
#include "chained_log/frame.h"
#include "chained_log/log_state.h"
#include "chained_log/platform_failure.h"
#include "chained_log/records.h"
#include "guards/exclusive_file.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::chained_log {
namespace {

// The file must still be exactly as long as this log wrote or verified it.
util::Result<void> check_unchanged_size(const platform::FileHandle& file, std::uint64_t expected,
                                        util::Code metadata_code) {
  const auto info = platform::file_information(file);
  if (!info) return recode(info.error(), metadata_code);
  // A size other than the held length means the file changed outside this state's writes, so
  // appending at its end would not follow the chain held in memory.
  if (info->size != expected) return codes::PERSISTENT_HIGHWATER_CHANGED;
  return {};
}

util::Result<void> write_at_end(const platform::FileHandle& file, util::ByteView frame, util::Code seek_code) {
  if (auto moved = platform::seek(file, 0, platform::SeekOrigin::end); !moved) return recode(moved.error(), seek_code);
  return write_and_flush(file, frame);
}

}  // namespace

LogState::LogState(std::string_view dir, std::string_view schema, std::uint64_t record_capacity)
    : dir_(dir),
      schema_(schema),
      head_(kGenesisDigest),
      anchor_head_(kGenesisDigest),
      record_capacity_(record_capacity) {}

util::Result<std::uint64_t> LogState::next_sequence() {
  if (poisoned_) return codes::LOG_POISONED_NO_APPEND;
  // An empty log gets 1; at a capacity of 1,000 with 1,000 records held, the refusal also poisons
  // the log.
  if (record_count_ >= record_capacity_) return refuse_append(codes::LOG_RECORD_CAPACITY);
  return record_count_ + 1;
}

util::ErrorCode LogState::refuse_append(util::Code code) {
  mark_persistence_uncertain();
  return code;
}

util::Result<void> LogState::append_envelope(util::ByteView envelope_payload) {
  if (poisoned_) return codes::LOG_POISONED_NO_APPEND;
  if (auto cut = cut_unacknowledged_tail(); !cut) return cut;
  auto written = write_frames(envelope_payload);
  if (!written) mark_persistence_uncertain();
  return written;
}

util::Result<void> LogState::write_frames(util::ByteView envelope_payload) {
  // Everything that needs no file comes first, so such a refusal costs no I/O.
  const auto event = frame_record(envelope_payload);
  if (!event) return event.error();
  std::string event_digest = util::encode_hex_lower(event->digest);
  // As an example, a 100-byte payload frames to 4 + 100 + 32 = 136 bytes, so on an empty log
  // events_end is 136, which the anchor records as the event's end.
  const std::uint64_t events_end = events_len_ + event->bytes.size();
  const HeadAnchor anchor{schema_, log_id_, record_count_ + 1, event_digest, events_end, anchor_head_};
  const auto anchor_frame = frame_record(util::serialize_record_bytes(anchor));
  if (!anchor_frame) return anchor_frame.error();
  const std::uint64_t anchors_end = anchors_len_ + anchor_frame->bytes.size();
  // This is the same bound an open reads each file with, so a log is never written larger than it
  // can be reopened.
  if (events_end > kRecordFileBound || anchors_end > kRecordFileBound) return codes::LOG_BYTE_CAPACITY;

  if (auto same = check_unchanged_size(events_file_, events_len_, codes::LOG_METADATA_FAILED); !same) return same;
  if (auto same = check_unchanged_size(anchors_file_, anchors_len_, codes::ANCHOR_METADATA_FAILED); !same) return same;
  if (auto done = write_at_end(events_file_, event->bytes, codes::LOG_SEEK_FAILED); !done) return done;
  // A stop or failure between these two writes leaves an event with no anchor, while the in-memory
  // state stays at the previous record.
  if (auto done = write_at_end(anchors_file_, anchor_frame->bytes, codes::ANCHOR_SEEK_FAILED); !done) return done;

  ++record_count_;
  events_len_ = events_end;
  anchors_len_ = anchors_end;
  head_ = std::move(event_digest);
  anchor_head_ = util::encode_hex_lower(anchor_frame->digest);
  return {};
}

void LogState::mark_persistence_uncertain() {
  if (poisoned_) return;
  poisoned_ = true;
  // create_new leaves an existing marker untouched; if the marker can't be made, the log stays
  // poisoned in memory only.
  auto marker = guards::open_file_exclusive(util::join_path(dir_, kMarkerName), guards::ExclusiveOpen::create_new);
  if (!marker) return;
  // The marker refuses every later open whatever it holds; its handle is kept
  // only when its text is known to be on disk.
  const std::string text = marker_text(schema_, log_id_);
  if (write_and_flush(*marker, util::as_bytes(text))) marker_handles_.push_back(std::move(*marker));
}

void LogState::keep_marker_handle(platform::FileHandle handle) { marker_handles_.push_back(std::move(handle)); }

}  // namespace kestrane::chained_log
