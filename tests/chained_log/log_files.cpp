/*
 * Spells out, writes, reads and splits log directories for the chained-log tests. spell_out_log
 * builds each event envelope on the digest of the previous payload, and each anchor on the event's
 * digest, the events file's running length and the previous anchor's digest, so its output matches
 * what the log writes. frames_of and joined take a record file apart into whole frames and put it
 * back together, so tests can drop, swap or rebuild single frames. The explicit instantiations at
 * the end are the definitions that the extern template declarations in log_files.h point to.
 */
#include "log_files.h"

#include <gtest/gtest.h>

#include "chained_log/frame.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::chained_log::testing {

KESTRANE_JSON_RECORD_DEFINITION(Note)
KESTRANE_JSON_RECORD_DEFINITION(Label)
namespace {

// Returns the complete framed bytes: length, payload and trailer.
util::Bytes frame_bytes(const util::Bytes& payload) { return frame_record(payload).value().bytes; }

}  // namespace

Note note(std::uint64_t value) { return Note{"note " + std::to_string(value), value}; }

// Tweaks are applied before a record is serialized, and the next record chains from the changed
// bytes. A tweak therefore breaks exactly the check it aims at, not the links that follow it.
LogFiles spell_out_log(std::size_t count, const ChainTweaks& tweaks, const SegmentPlace& place) {
  LogFiles files;
  files.owner_lock = owner_lock_text(kSchema);
  files.initialization =
      util::serialize_record_bytes(Initialization<SegmentMeta>{std::string(kSchema), place.log_id, place.meta});
  std::string head = kGenesisDigest;
  std::string anchor_head = kGenesisDigest;
  for (std::size_t i = 0; i < count; ++i) {
    // The envelope for index i has sequence i + 1 and carries the previous payload's digest, which
    // is genesis for the first.
    Envelope<Note> envelope{std::string(kSchema), place.log_id, i + 1, head, note(place.first_note + i)};
    if (tweaks.envelope) tweaks.envelope(i, envelope);
    const util::Bytes payload = util::serialize_record_bytes(envelope);
    const util::Bytes event_frame = frame_bytes(payload);
    files.events.insert(files.events.end(), event_frame.begin(), event_frame.end());
    head = util::sha256_hex(payload);

    // `event_end` is the events file's length after this frame. With equal frames of L bytes,
    // anchor k names k·L.
    HeadAnchor anchor{std::string(kSchema), place.log_id, i + 1, head, files.events.size(), anchor_head};
    if (tweaks.anchor) tweaks.anchor(i, anchor);
    const util::Bytes anchor_payload = util::serialize_record_bytes(anchor);
    const util::Bytes anchor_frame = frame_bytes(anchor_payload);
    files.anchors.insert(files.anchors.end(), anchor_frame.begin(), anchor_frame.end());
    anchor_head = util::sha256_hex(anchor_payload);
  }
  return files;
}

std::vector<util::Bytes> frames_of(util::ByteView file) {
  std::vector<util::Bytes> frames;
  const auto framed = read_framed_records(file, UINT64_MAX);
  for (const FramedRecord& frame : framed.value()) {
    // Rebuilds each whole frame around the payload view: 4 bytes before it and 32 after it. This
    // relies on the payload pointing into `file`.
    const auto start = frame.payload.data() - 4;
    frames.emplace_back(start, frame.payload.data() + frame.payload.size() + 32);
  }
  return frames;
}

util::Bytes joined(const std::vector<util::Bytes>& frames) {
  util::Bytes file;
  for (const auto& frame : frames) file.insert(file.end(), frame.begin(), frame.end());
  return file;
}

void write_log_directory(std::string_view dir, const LogFiles& files) {
  make_folder(dir);
  make_file(util::join_path(dir, kOwnerLockName), util::as_bytes(files.owner_lock));
  make_file(util::join_path(dir, kInitializationName), files.initialization);
  make_file(util::join_path(dir, kEventsName), files.events);
  make_file(util::join_path(dir, kAnchorsName), files.anchors);
}

LogFiles read_log_directory(std::string_view dir) {
  const util::Bytes owner_lock = read_file(util::join_path(dir, kOwnerLockName));
  // The owner lock is kept as text, so tests can edit and compare it as a string.
  return LogFiles{std::string(owner_lock.begin(), owner_lock.end()),
                  read_file(util::join_path(dir, kInitializationName)), read_file(util::join_path(dir, kEventsName)),
                  read_file(util::join_path(dir, kAnchorsName))};
}

}  // namespace kestrane::chained_log::testing

// These explicit instantiation definitions are the ones that the extern template declarations in
// log_files.h refer to.
template class kestrane::chained_log::ChainedLog<kestrane::chained_log::testing::Note>;
template class kestrane::chained_log::ChainedLog<kestrane::chained_log::testing::Note,
                                                 kestrane::chained_log::testing::Label>;
