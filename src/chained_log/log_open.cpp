#include <algorithm>
#include <tuple>

#include "chained_log/codes.h"
#include "chained_log/file_io.h"
#include "chained_log/format.h"
#include "chained_log/frame.h"
#include "chained_log/log_state.h"
#include "chained_log/platform_failure.h"
#include "chained_log/records.h"
#include "chained_log/reparse.h"
#include "guards/exclusive_file.h"
#include "guards/local_path.h"
#include "guards/not_found.h"
#include "platform/directory.h"
#include "platform/windows_numbers.h"
#include "util/hex.h"
#include "util/path_text.h"
#include "util/utf8.h"

namespace kestrane::chained_log {
namespace {

bool is_fixed_member(std::string_view name) {
  return name == kOwnerLockName || name == kInitializationName || name == kEventsName || name == kAnchorsName;
}

util::Result<void> check_log_root(std::string_view dir) {
  // The path was validated, so no link stands on it; reading the attributes
  // without following one means a link put there since is refused, not entered.
  const auto info = platform::path_attributes_no_follow(dir);
  if (!info) return recode(info.error(), codes::LOG_ROOT_MISSING);
  if (!is_plain_directory(*info)) return codes::LOG_ROOT_NOT_DIRECTORY;
  return {};
}

// Present in any form at all (a file, a folder, a link, something held or
// unreadable) refuses the log; only a not-found answer means absent.
util::Result<void> check_marker_absent(const std::string& path) {
  using platform::Share;
  const auto probe = platform::open_file(path, platform::Access::none, Share::read | Share::write | Share::deletion,
                                         platform::Disposition::open_existing, platform::OpenFlags::backup_semantics);
  if (probe) return codes::PERSISTENCE_UNCERTAIN_MARKER_PRESENT;
  const auto number = probe.error().os_error;
  if (number &&
      (*number == platform::win_error::sharing_violation || *number == platform::win_error::cant_access_file)) {
    return codes::PERSISTENCE_UNCERTAIN_MARKER_PRESENT;
  }
  if (guards::is_not_found(probe.error())) return {};
  return recode(probe.error(), codes::FAILURE_MARKER_QUERY_FAILED);
}

// What the anchor beside an event must hold, its digests raw.
struct ExpectedAnchor {
  std::string_view schema;
  std::string_view log_id;
  std::uint64_t sequence = 0;
  util::ByteView event_digest;
  std::uint64_t event_end = 0;
  util::ByteView previous_anchor_digest;
};

enum class EnvelopeOutcome { holds, unreadable, breaks_chain };

// What the walk needs of one event once the anchors file holds the buffer.
struct CheckedEvent {
  util::Sha256Digest digest;
  std::uint64_t end = 0;
  EnvelopeOutcome envelope = EnvelopeOutcome::holds;
};

// The four chain rules of an envelope; `head` is the raw digest before it.
bool envelope_rules_hold(const EnvelopeHeader& envelope, std::string_view schema, std::string_view log_id,
                         std::uint64_t sequence, const util::Sha256Digest& head) {
  return envelope.schema == schema && envelope.log_id == log_id && envelope.sequence == sequence &&
         util::is_lower_hex_of(envelope.previous_sha256, head);
}

}  // namespace

// The open's steps in order; the first failure ends it, and whatever was taken
// so far is released with the partly built state.
class LogState::Opener {
 public:
  // Opens the whole log, or, given the refusal of that open, the
  // acknowledged prefix, holding the tail beyond it.
  Opener(const OpenRequest& request, const TypedReaders& readers, std::optional<util::Code> whole_log_refusal)
      : request_(request),
        readers_(readers),
        whole_log_refusal_(whole_log_refusal),
        paths_(request.dir),
        log_(request.dir, request.schema, request.record_capacity) {}

  util::Result<Opened> run() {
    for (auto step : {&Opener::check_paths, &Opener::check_owner_lock, &Opener::check_marker,
                      &Opener::read_initialization, &Opener::verify_record_files}) {
      if (auto done = (this->*step)(); !done) return done.error();
    }
    auto extra_members = take_inventory();
    if (!extra_members) return extra_members.error();
    return Opened{std::move(log_), std::move(*extra_members)};
  }

 private:
  util::Result<void> check_paths() {
    if (auto valid = guards::validate_local_path(request_.dir); !valid) return valid;
    if (auto root = check_log_root(request_.dir); !root) return root;
    for (const std::string* member : {&paths_.owner_lock, &paths_.initialization, &paths_.events, &paths_.anchors}) {
      if (auto valid = guards::validate_local_member(*member); !valid) return valid;
    }
    return {};
  }

  util::Result<void> check_owner_lock() {
    if (auto held = hold(paths_.owner_lock, log_.owner_lock_); !held) return held;
    const auto text = read_bounded_file(log_.owner_lock_, kOwnerLockBound);
    if (!text) return text.error();
    const std::string expected = owner_lock_text(request_.schema);
    if (!std::equal(text->begin(), text->end(), expected.begin(), expected.end())) {
      return codes::OWNER_ANCHOR_INVALID;
    }
    return {};
  }

  // The marker path is not validated: whatever stands there refuses the log.
  util::Result<void> check_marker() { return check_marker_absent(paths_.marker); }

  util::Result<void> read_initialization() {
    if (auto held = hold(paths_.initialization, log_.initialization_file_); !held) return held;
    const auto bytes = read_bounded_file(log_.initialization_file_, kInitializationBound);
    if (!bytes) return bytes.error();
    auto identity = readers_.initialization(*bytes);
    if (!identity) return codes::INITIALIZATION_INVALID;
    if (identity->schema != request_.schema || !util::is_lower_hex_id(identity->log_id)) {
      return codes::INITIALIZATION_ANCHOR_INVALID;
    }
    log_.log_id_ = std::move(identity->log_id);
    return {};
  }

  // Both record files pass through one buffer, the events file first: an open
  // then touches the memory of the larger file only, which is most of its cost
  // beside the hashing. What the walk needs of each event is taken before the
  // anchors overwrite it.
  util::Result<void> verify_record_files() {
    if (auto held = hold(paths_.events, log_.events_file_); !held) return held;
    if (auto held = hold(paths_.anchors, log_.anchors_file_); !held) return held;
    if (whole_log_refusal_) return verify_acknowledged_prefix(*whole_log_refusal_);
    ReadBuffer content;
    if (auto read = read_bounded_file(log_.events_file_, kRecordFileBound, content); !read) return read;
    log_.events_len_ = content.size();
    const auto events = check_events(content);
    if (!events) return events.error();
    if (auto read = read_bounded_file(log_.anchors_file_, kRecordFileBound, content); !read) return read;
    log_.anchors_len_ = content.size();
    return verify_anchors(*events, content);
  }

  // Both files whole, then only the prefix the anchors fix, when what lies
  // beyond it is what one unfinished append leaves. Any other shape is
  // refused; which code does not matter, as the caller reports the refusal of
  // the whole log's open.
  util::Result<void> verify_acknowledged_prefix(util::Code whole_log_refusal) {
    ReadBuffer events;
    ReadBuffer anchors;
    if (auto read = read_bounded_file(log_.events_file_, kRecordFileBound, events); !read) return read;
    if (auto read = read_bounded_file(log_.anchors_file_, kRecordFileBound, anchors); !read) return read;
    const auto prefix = find_acknowledged_prefix(events, anchors, request_.schema, request_.record_capacity);
    if (!prefix) return codes::DURABLE_HEAD_HIGHWATER_MISMATCH;
    log_.events_len_ = prefix->events_end;
    log_.anchors_len_ = prefix->anchors_end;
    if (prefix->events_end != events.size() || prefix->anchors_end != anchors.size()) {
      log_.tail_ = HeldTail{{events.size(), anchors.size()}, whole_log_refusal};
    }
    const auto checked = check_events(util::ByteView(events).first(prefix->events_end));
    if (!checked) return checked.error();
    return verify_anchors(*checked, util::ByteView(anchors).first(prefix->anchors_end));
  }

  util::Result<void> verify_anchors(const std::vector<CheckedEvent>& events, util::ByteView content) {
    const auto anchors = read_framed_records(content, request_.record_capacity);
    if (!anchors) return anchors.error();
    if (events.size() != anchors->size()) return codes::DURABLE_HEAD_HIGHWATER_MISMATCH;
    return walk_chains(events, *anchors);
  }

  // Frames the events file and reads each envelope, keeping its outcome for
  // the walk: a bad envelope is refused only after both files framed and
  // their counts matched, and after the anchors before it held.
  util::Result<std::vector<CheckedEvent>> check_events(util::ByteView content) const {
    const auto frames = read_framed_records(content, request_.record_capacity);
    if (!frames) return frames.error();
    std::vector<CheckedEvent> events;
    events.reserve(frames->size());
    util::Sha256Digest head{};
    for (const FramedRecord& frame : *frames) {
      const std::uint64_t sequence = events.size() + 1;
      const auto envelope = readers_.envelope(frame.payload);
      const EnvelopeOutcome outcome = !envelope ? EnvelopeOutcome::unreadable
                                      : envelope_rules_hold(*envelope, request_.schema, log_.log_id_, sequence, head)
                                          ? EnvelopeOutcome::holds
                                          : EnvelopeOutcome::breaks_chain;
      events.push_back(CheckedEvent{frame.digest, frame.end, outcome});
      head = frame.digest;
    }
    return events;
  }

  // For each record: its envelope parses, its anchor parses, then the ten
  // chain rules hold (four of the envelope, six of the anchor); the first
  // failure decides the code.
  // Both heads are kept raw while walking (the genesis digest is all zero) and
  // written as text once, at the end.
  util::Result<void> walk_chains(const std::vector<CheckedEvent>& events, const std::vector<FramedRecord>& anchors) {
    util::Sha256Digest anchor_head{};
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].envelope == EnvelopeOutcome::unreadable) return codes::EVENT_RECORD_INVALID;
      const ExpectedAnchor expected{request_.schema, log_.log_id_, i + 1, events[i].digest, events[i].end, anchor_head};
      if (auto anchor = check_anchor(anchors[i].payload, expected); !anchor) return anchor;
      if (events[i].envelope == EnvelopeOutcome::breaks_chain) return codes::CHAIN_OR_HEAD_ANCHOR_MISMATCH;
      anchor_head = anchors[i].digest;
      ++log_.record_count_;
    }
    if (!events.empty()) {
      log_.head_ = util::encode_hex_lower(events.back().digest);
      log_.anchor_head_ = util::encode_hex_lower(anchor_head);
    }
    return {};
  }

  util::Result<std::vector<std::string>> take_inventory() {
    const auto names = platform::list_directory(request_.dir);
    if (!names) return recode(names.error(), codes::LOG_INVENTORY_FAILED);
    std::vector<std::string> extra_members;
    for (const std::string& name : *names) {
      if (!util::is_valid_utf8(name)) return codes::UNKNOWN_LOG_MEMBER;
      if (is_fixed_member(name)) continue;
      if (!admitted_by_filter(name)) return codes::UNKNOWN_LOG_MEMBER;
      extra_members.push_back(util::join_path(request_.dir, name));
    }
    std::sort(extra_members.begin(), extra_members.end());
    return extra_members;
  }

  // The strict form admits exactly one byte string per anchor, so a stored
  // anchor that reads and holds the expected fields is byte for byte the
  // compact form of the expected one; one that reads but differs breaks the
  // chain, and one that does not read is damaged.
  static util::Result<void> check_anchor(util::ByteView stored, const ExpectedAnchor& expected) {
    const auto anchor = util::parse_strict_record<HeadAnchor>(stored);
    if (!anchor) return codes::ANCHOR_RECORD_INVALID;
    const bool holds = anchor->schema == expected.schema && anchor->log_id == expected.log_id &&
                       anchor->sequence == expected.sequence &&
                       util::is_lower_hex_of(anchor->event_sha256, expected.event_digest) &&
                       anchor->event_end == expected.event_end &&
                       util::is_lower_hex_of(anchor->previous_anchor_sha256, expected.previous_anchor_digest);
    if (!holds) return codes::CHAIN_OR_HEAD_ANCHOR_MISMATCH;
    return {};
  }

  bool admitted_by_filter(std::string_view name) const {
    const MemberFilter* filter = request_.member_filter;
    return filter != nullptr && *filter && (*filter)(name);
  }

  static util::Result<void> hold(const std::string& path, platform::FileHandle& slot) {
    auto file = guards::open_file_exclusive(path, guards::ExclusiveOpen::open_existing);
    if (!file) return file.error();
    slot = std::move(*file);
    return {};
  }

  const OpenRequest& request_;
  const TypedReaders& readers_;
  const std::optional<util::Code> whole_log_refusal_;
  // Nested here, not in this file's unnamed namespace: compiled in a unit with
  // other files, g++ warns of a class with linkage that holds a type without
  // it (-Wsubobject-linkage).
  struct MemberPaths {
    explicit MemberPaths(std::string_view dir)
        : owner_lock(util::join_path(dir, kOwnerLockName)),
          initialization(util::join_path(dir, kInitializationName)),
          events(util::join_path(dir, kEventsName)),
          anchors(util::join_path(dir, kAnchorsName)),
          marker(util::join_path(dir, kMarkerName)) {}

    std::string owner_lock;
    std::string initialization;
    std::string events;
    std::string anchors;
    std::string marker;
  };

  MemberPaths paths_;
  LogState log_;
};

util::Result<LogState::Opened> LogState::open(const OpenRequest& request, const TypedReaders& readers) {
  return Opener(request, readers, std::nullopt).run();
}

util::Result<LogState::Opened> LogState::open_acknowledged_prefix(const OpenRequest& request,
                                                                  const TypedReaders& readers, util::Code refusal) {
  return Opener(request, readers, refusal).run();
}

// The anchors first: what a stop between the two cuts leaves, the events
// file's tail alone, is a tail that the next writer's open holds again.
util::Result<void> LogState::cut_unacknowledged_tail() {
  if (!tail_) return {};
  const std::tuple<const platform::FileHandle&, std::uint64_t, std::uint64_t> files[] = {
      {anchors_file_, tail_->on_disk.anchors, anchors_len_}, {events_file_, tail_->on_disk.events, events_len_}};
  for (const auto& [file, size, kept] : files) {
    if (size == kept) continue;
    auto cut = platform::set_file_length(file, kept);
    if (cut) cut = platform::flush(file);
    if (!cut) return util::ErrorCode(tail_->refusal, cut.error().os_error);
  }
  tail_.reset();
  return {};
}

}  // namespace kestrane::chained_log
