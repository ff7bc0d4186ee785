#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chained_log/codes.h"
#include "chained_log/format.h"
#include "chained_log/log_state.h"
#include "chained_log/records.h"
#include "util/json_record.h"

namespace kestrane::chained_log {

template <typename T, typename M>
class ChainedLog;

// An opened journal log with the full paths of the extra members that its
// filter admitted, sorted; the log itself does not keep that list.
template <typename T, typename M>
struct OpenedJournalLog {
  ChainedLog<T, M> log;
  std::vector<std::string> extra_members;
};

// Opens and verifies a journal directory of at most `record_capacity` records;
// `member_filter` admits the names beyond the four fixed members. `tail` as
// for ChainedLog::open.
template <typename T, typename M>
util::Result<OpenedJournalLog<T, M>> open_journal_log(std::string_view dir, std::string_view schema,
                                                      std::uint64_t record_capacity, MemberFilter member_filter,
                                                      TailPolicy tail = TailPolicy::refuse);

// An open chained log: a directory whose four member files it holds without
// sharing, with every record of type T in memory and M as the meta of its
// initialization record. Appends are durable before they count; a failed one
// poisons the log for good. Segments of a segmented log use M = SegmentMeta.
//
// Its functions are defined below the class, not in it, so that a program can
// instantiate a log of its record type once: `extern template class
// ChainedLog<R, SegmentMeta>;` beside R, and `template class ...` in one .cpp.
template <typename T, typename M = SegmentMeta>
class ChainedLog {
 public:
  // Opens and verifies one segment directory (at most 1,000 records, no
  // members beyond the fixed four). With TailPolicy::cut_unacknowledged, a
  // directory refused only for what an unfinished append left at its end
  // opens on its acknowledged records, and the tail stays on disk until the
  // writer goes on: its next append cuts it first, and a writer that goes on
  // without appending calls cut_unacknowledged_tail once its checks pass.
  static util::Result<ChainedLog> open(std::string_view dir, std::string_view schema,
                                       TailPolicy tail = TailPolicy::refuse) requires std::same_as<M, SegmentMeta>;

  // Makes a new segment directory; its parent must exist and it must not.
  // "RECORD_UNREADABLE", before anything is made, when the initialization
  // record would not read back.
  static util::Result<ChainedLog> create(std::string_view dir, std::string_view schema, std::string log_id,
                                         M meta) requires std::same_as<M, SegmentMeta>;

  // Appends one record durably: its event frame and then its anchor frame are
  // each written and flushed before the record counts. The record is gone
  // after a failure. A record whose written form an open would refuse (text
  // that is not UTF-8, say) is refused before anything is written:
  // "RECORD_UNREADABLE", which poisons the log like every failed append.
  util::Result<void> append(T record);

  // Cuts the tail that a writer's open left on disk, if any (see LogState).
  util::Result<void> cut_unacknowledged_tail() { return state_.cut_unacknowledged_tail(); }

  void mark_persistence_uncertain() { state_.mark_persistence_uncertain(); }
  // Holds a file that belongs with this log (a may-marker file) until the log
  // is dropped.
  void keep_marker_handle(platform::FileHandle handle) { state_.keep_marker_handle(std::move(handle)); }

  const std::string& dir() const { return state_.dir(); }
  const std::string& schema() const { return state_.schema(); }
  const std::string& log_id() const { return state_.log_id(); }
  const M& meta() const { return meta_; }
  const std::vector<T>& records() const { return records_; }
  const std::string& head() const { return state_.head(); }
  const std::string& anchor_head() const { return state_.anchor_head(); }
  std::uint64_t record_capacity() const { return state_.record_capacity(); }
  std::uint64_t events_len() const { return state_.events_len(); }
  std::uint64_t anchors_len() const { return state_.anchors_len(); }
  std::size_t marker_handle_count() const { return state_.marker_handle_count(); }
  bool poisoned() const { return state_.poisoned(); }

 private:
  template <typename U, typename N>
  friend util::Result<OpenedJournalLog<U, N>> open_journal_log(std::string_view, std::string_view, std::uint64_t,
                                                               MemberFilter, TailPolicy);
  template <typename U, typename N>
  friend util::Result<ChainedLog<U, N>> create_journal_log(std::string_view, std::string_view, std::string, N,
                                                           std::uint64_t);

  ChainedLog(LogState state, M meta, std::vector<T> records)
      : state_(std::move(state)), meta_(std::move(meta)), records_(std::move(records)) {}

  static util::Result<OpenedJournalLog<T, M>> open_directory(const OpenRequest& request);
  // The whole log, or, given the refusal of that, its acknowledged prefix.
  static util::Result<OpenedJournalLog<T, M>> read_directory(const OpenRequest& request,
                                                             std::optional<util::Code> whole_log_refusal);
  // The typed reads of an open, keeping the meta and the records they parse.
  static TypedReaders typed_readers(std::optional<M>& meta, std::vector<T>& records);
  static util::Result<ChainedLog> create_directory(std::string_view dir, std::string_view schema, std::string log_id,
                                                   M meta, std::uint64_t record_capacity);

  LogState state_;
  M meta_;
  std::vector<T> records_;
};

template <typename T, typename M>
util::Result<ChainedLog<T, M>> ChainedLog<T, M>::open(std::string_view dir, std::string_view schema,
                                                      TailPolicy tail) requires std::same_as<M, SegmentMeta> {
  auto opened = open_directory({dir, schema, kSegmentCapacity, nullptr, tail});
  if (!opened) return opened.error();
  return std::move(opened->log);
}

template <typename T, typename M>
util::Result<ChainedLog<T, M>> ChainedLog<T, M>::create(std::string_view dir, std::string_view schema,
                                                        std::string log_id,
                                                        M meta) requires std::same_as<M, SegmentMeta> {
  return create_directory(dir, schema, std::move(log_id), std::move(meta), kSegmentCapacity);
}

template <typename T, typename M>
util::Result<void> ChainedLog<T, M>::append(T record) {
  const auto sequence = state_.next_sequence();
  if (!sequence) return sequence.error();
  Envelope<T> envelope{state_.schema(), state_.log_id(), *sequence, state_.head(), std::move(record)};
  const util::Bytes payload = util::serialize_record_bytes(envelope);
  // Read as the open will read it. Comparing bytes could not stand in: these
  // bytes are the writer's own, and the writer takes any text as it stands
  // (bytes that are not UTF-8, say) where the open's reader refuses it. Only
  // that reader knows what it takes, of every kind a record may hold.
  if (!util::parse_strict_record<Envelope<T>>(payload)) return state_.refuse_append(codes::RECORD_UNREADABLE);
  if (auto appended = state_.append_envelope(payload); !appended) return appended;
  records_.push_back(std::move(envelope.record));
  return {};
}

// A refusal stands unless only an unacknowledged tail lies beyond the
// records that verify as any log's do.
template <typename T, typename M>
util::Result<OpenedJournalLog<T, M>> ChainedLog<T, M>::open_directory(const OpenRequest& request) {
  auto opened = read_directory(request, std::nullopt);
  if (opened || request.tail == TailPolicy::refuse || !may_be_unacknowledged_tail(opened.error().code)) return opened;
  auto prefix = read_directory(request, opened.error().code);
  return prefix ? std::move(prefix) : std::move(opened);
}

template <typename T, typename M>
util::Result<OpenedJournalLog<T, M>> ChainedLog<T, M>::read_directory(const OpenRequest& request,
                                                                      std::optional<util::Code> whole_log_refusal) {
  std::optional<M> meta;
  std::vector<T> records;
  const TypedReaders readers = typed_readers(meta, records);
  auto opened = whole_log_refusal ? LogState::open_acknowledged_prefix(request, readers, *whole_log_refusal)
                                  : LogState::open(request, readers);
  if (!opened) return opened.error();
  return OpenedJournalLog<T, M>{ChainedLog(std::move(opened->state), std::move(*meta), std::move(records)),
                                std::move(opened->extra_members)};
}

template <typename T, typename M>
TypedReaders ChainedLog<T, M>::typed_readers(std::optional<M>& meta, std::vector<T>& records) {
  return TypedReaders{[&meta](util::ByteView bytes) -> std::optional<LogIdentity> {
                        auto initialization = util::parse_strict_record<Initialization<M>>(bytes);
                        if (!initialization) return std::nullopt;
                        meta = std::move(initialization->meta);
                        return LogIdentity{std::move(initialization->schema), std::move(initialization->log_id)};
                      },
                      [&records](util::ByteView payload) -> std::optional<EnvelopeHeader> {
                        auto envelope = util::parse_strict_record<Envelope<T>>(payload);
                        if (!envelope) return std::nullopt;
                        records.push_back(std::move(envelope->record));
                        return EnvelopeHeader{std::move(envelope->schema), std::move(envelope->log_id),
                                              envelope->sequence, std::move(envelope->previous_sha256)};
                      }};
}

template <typename T, typename M>
util::Result<ChainedLog<T, M>> ChainedLog<T, M>::create_directory(std::string_view dir, std::string_view schema,
                                                                  std::string log_id, M meta,
                                                                  std::uint64_t record_capacity) {
  Initialization<M> initialization{std::string(schema), log_id, std::move(meta)};
  const util::Bytes initialization_bytes = util::serialize_record_bytes(initialization);
  // A log is never made that its own open would refuse.
  if (!util::parse_strict_record<Initialization<M>>(initialization_bytes)) return codes::RECORD_UNREADABLE;
  auto state = LogState::create({dir, schema, std::move(log_id), initialization_bytes, record_capacity});
  if (!state) return state.error();
  return ChainedLog(std::move(*state), std::move(initialization.meta), {});
}

template <typename T, typename M>
util::Result<OpenedJournalLog<T, M>> open_journal_log(std::string_view dir, std::string_view schema,
                                                      std::uint64_t record_capacity, MemberFilter member_filter,
                                                      TailPolicy tail) {
  return ChainedLog<T, M>::open_directory({dir, schema, record_capacity, &member_filter, tail});
}

// Makes a new journal directory that takes at most `record_capacity` records.
template <typename T, typename M>
util::Result<ChainedLog<T, M>> create_journal_log(std::string_view dir, std::string_view schema, std::string log_id,
                                                  M meta, std::uint64_t record_capacity) {
  return ChainedLog<T, M>::create_directory(dir, schema, std::move(log_id), std::move(meta), record_capacity);
}

}  // namespace kestrane::chained_log
