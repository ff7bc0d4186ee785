/*
 * Drives the chained log through creation and appending, then reads its directory back through the
 * helpers in log_files.h to check the bytes written. Each test works in its own folder under
 * C:\logs. Most tests drop the log, by closing a scope, resetting an optional or replacing a
 * result with an error, before reading files back, because an open log holds its files. Fault
 * counters are reset just before the step being measured, so `faults::calls` counts only that
 * step's file operations. The refusing tests also check that memory, the files and the poisoned
 * state agree afterwards.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chained_log/chained_log.h"
#include "chained_log/codes.h"
#include "chained_log/frame.h"
#include "guards/codes.h"
#include "guards/exclusive_file.h"
#include "log_files.h"
#include "platform/codes.h"
#include "platform/directory.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/test_text.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::chained_log::testing {
namespace {

KESTRANE_ERROR_CODE(DROPPED);  // a code of this test only

namespace faults = platform::faults;
using platform::FaultKind;

using test_support::text_of;

// Reports the failing error code in the test output and then moves the new log out of its result.
NoteLog created(const std::string& dir) {
  auto log = NoteLog::create(dir, kSchema, kLogId, kFirstSegment);
  EXPECT_TRUE(log) << log.error().code;
  return std::move(log).value();
}

// The uncertainty marker shows as a plain member of the log directory, so a path check is enough
// to see it.
bool marker_exists(const std::string& dir) { return path_exists(util::join_path(dir, kMarkerName)); }

TEST_F(LogTest, CreateWritesTheFourMembersAndStartsAtGenesis) {
  {
    // Scoped so the log is dropped, and its files released, before the directory is read back
    // below.
    const NoteLog log = created(log_path("new"));
    EXPECT_EQ(log.head(), kGenesisDigest);
    EXPECT_EQ(log.anchor_head(), kGenesisDigest);
    EXPECT_EQ(log.dir(), log_path("new"));
    EXPECT_EQ(log.record_capacity(), 1000u);
    EXPECT_TRUE(log.records().empty());
  }
  // A new log has all four members, with empty events and anchors files and the first segment's
  // meta in the initialization record.
  const LogFiles files = read_log_directory(log_path("new"));
  EXPECT_EQ(files.owner_lock, "kestrane-test-notes/1 exclusive owner\n");
  EXPECT_EQ(text_of(files.initialization),
            R"({"schema":"kestrane-test-notes/1","log_id":"0123456789abcdef0123456789abcdef","meta":{"segment":1,)"
            R"("previous_segment_head":")" +
                kGenesisDigest + R"(","previous_segment_count":0,"records_before":0}})");
  EXPECT_TRUE(files.events.empty());
  EXPECT_TRUE(files.anchors.empty());
}

TEST_F(LogTest, TheFirstAppendStartsBothChainsFromGenesis) {
  // Held in an optional so `reset` can drop the log, and release its files, after its state has
  // been saved.
  std::optional<NoteLog> log = created(log_path("first"));
  ASSERT_TRUE(log->append(note(1)));
  const std::string head = log->head();
  const std::uint64_t events_len = log->events_len();
  const std::uint64_t anchors_len = log->anchors_len();
  log.reset();
  const LogFiles files = read_log_directory(log_path("first"));
  const auto event = frames_of(files.events).at(0);
  // A frame is a 4-byte length, the payload and a 32-byte trailer, so the payload starts at offset
  // 4 and runs for the frame size less 36.
  const util::ByteView payload = util::ByteView(event).subspan(4, event.size() - 36);
  const auto envelope = util::parse_strict_record<Envelope<Note>>(payload).value();
  EXPECT_EQ(envelope.sequence, 1u);
  EXPECT_EQ(envelope.previous_sha256, kGenesisDigest);
  EXPECT_EQ(envelope.record, note(1));
  const auto anchor_frame = frames_of(files.anchors).at(0);
  const auto anchor =
      util::parse_strict_record<HeadAnchor>(util::ByteView(anchor_frame).subspan(4, anchor_frame.size() - 36)).value();
  // The first anchor names sequence 1, the first event's payload digest, the end of events.log
  // after that frame (here the frame's size) and genesis as the previous anchor.
  EXPECT_EQ(anchor,
            (HeadAnchor{std::string(kSchema), kLogId, 1, util::sha256_hex(payload), event.size(), kGenesisDigest}));
  EXPECT_EQ(head, util::sha256_hex(payload));
  EXPECT_EQ(events_len, event.size());
  EXPECT_EQ(anchors_len, anchor_frame.size());
}

TEST_F(LogTest, WhatIsAppendedReopensAsWritten) {
  {
    NoteLog log = created(log_path("round"));
    for (std::uint64_t i = 1; i <= 5; ++i) ASSERT_TRUE(log.append(note(i)));
  }
  // Appending must give byte for byte what spell_out_log builds for the same five notes.
  EXPECT_EQ(read_log_directory(log_path("round")).events, spell_out_log(5).events);
  EXPECT_EQ(read_log_directory(log_path("round")).anchors, spell_out_log(5).anchors);
  // Reopening rebuilds the in-memory state well enough to go on appending at sequence 6.
  auto log = NoteLog::open(log_path("round"), kSchema);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->records().size(), 5u);
  ASSERT_TRUE(log->append(note(6)));
  EXPECT_EQ(log->records().back(), note(6));
}

TEST_F(LogTest, AnOpenLogCannotBeMovedFromUnderItsAppends) {
  {
    NoteLog log = created(log_path("held"));
    ASSERT_TRUE(log.append(note(1)));
    // While the log is open, neither its own folder nor its parent can be renamed. Both attempts
    // fail with a sharing violation.
    EXPECT_EQ(platform::rename_directory_replace(log_path("held"), log_path("moved")).error(),
              util::ErrorCode(platform::codes::PLATFORM_CALL_FAILED, platform::win_error::sharing_violation));
    EXPECT_EQ(platform::rename_directory_replace("C:\\logs", "C:\\elsewhere").error().os_error,
              platform::win_error::sharing_violation);
    // The refused renames leave the log able to go on appending in place.
    ASSERT_TRUE(log.append(note(2)));
  }
  // Every acknowledged record is where the log was.
  EXPECT_EQ(NoteLog::open(log_path("held"), kSchema)->records(), (std::vector<Note>{note(1), note(2)}));
}

TEST_F(LogTest, CreateRefusesAnExistingPathAndAPathWithoutParent) {
  // An existing log in the way must be refused and left unchanged.
  write_log_directory(log_path("taken"), spell_out_log(1));
  const auto taken = NoteLog::create(log_path("taken"), kSchema, kLogId, kFirstSegment);
  EXPECT_EQ(taken.error(), util::ErrorCode(guards::codes::NEW_DIRECTORY_REQUIRED, platform::win_error::already_exists));
  EXPECT_EQ(read_log_directory(log_path("taken")).events, spell_out_log(1).events);
  // A drive root has no parent to create the log under, and neither has an empty path.
  EXPECT_EQ(NoteLog::create("C:\\", kSchema, kLogId, kFirstSegment).error(),
            util::ErrorCode(chained_log::codes::LOG_PARENT_REQUIRED));
  EXPECT_EQ(NoteLog::create("", kSchema, kLogId, kFirstSegment).error(),
            util::ErrorCode(chained_log::codes::LOG_PARENT_REQUIRED));
  // A missing parent shows up as the failed creation of a new directory, compared here by the
  // code's text.
  EXPECT_EQ(NoteLog::create("C:\\nowhere\\log", kSchema, kLogId, kFirstSegment).error().code, "NEW_DIRECTORY_REQUIRED");
}

TEST_F(LogTest, AFullJournalRefusesPoisonsAndThenRefusesWithoutANewMarker) {
  // A journal log with a record capacity of only 2, so the third append hits it.
  auto log = create_journal_log<Note, Label>(log_path("journal"), kSchema, kLogId, Label{"op"}, 2);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append(note(1)));
  ASSERT_TRUE(log->append(note(2)));
  EXPECT_EQ(log->append(note(3)).error(), util::ErrorCode(chained_log::codes::LOG_RECORD_CAPACITY));
  EXPECT_TRUE(log->poisoned());
  // Counters are cleared so the check below sees that a poisoned log refuses before it creates any
  // file.
  faults::reset();
  EXPECT_EQ(log->append(note(3)).error(), util::ErrorCode(chained_log::codes::LOG_POISONED_NO_APPEND));
  EXPECT_EQ(faults::calls(FaultKind::create), 0u);
  EXPECT_EQ(log->records().size(), 2u);
  // The marker made when the log was poisoned is still held open by the log.
  EXPECT_EQ(log->marker_handle_count(), 1u);
  // Assigning an error in place of the log drops it, so the marker's text can be read back below.
  log = util::ErrorCode(DROPPED);
  EXPECT_EQ(text_of(read_file(util::join_path(log_path("journal"), kMarkerName))),
            "kestrane-test-notes/1\n0123456789abcdef0123456789abcdef\nUNKNOWN\n");
}

// A note whose envelope payload is exactly `payload_bytes` long at `sequence`.
Note note_of_payload(std::uint64_t sequence, std::size_t payload_bytes) {
  // The serialized size of an envelope with empty text. Padding the text with 'x' then makes the
  // payload exactly `payload_bytes` long. This assumes the other fields serialize to the same
  // length at the real append, and `payload_bytes` must be no smaller than this empty size or the
  // subtraction wraps.
  const Envelope<Note> empty{std::string(kSchema), kLogId, sequence, kGenesisDigest, Note{"", 0}};
  return Note{std::string(payload_bytes - util::serialize_record_bytes(empty).size(), 'x'), 0};
}

TEST_F(LogTest, EventsLogMayReachItsBoundExactlyAndNoFurther) {
  NoteLog log = created(log_path("big"));
  std::uint64_t sequence = 1;
  // Fill with largest-payload frames while more than two such frames would still fit.
  while (kRecordFileBound - log.events_len() > 2 * (kMaxPayloadBytes + kFrameOverheadBytes)) {
    ASSERT_TRUE(log.append(note_of_payload(sequence++, kMaxPayloadBytes)));
  }
  // With R bytes left here, one more largest frame leaves R − M − O, where M is the largest
  // payload and O the frame overhead. That equals `rest` + O, so a payload of exactly `rest` bytes
  // fills the file and `rest` + 1 overshoots it by one byte.
  const std::size_t rest = kRecordFileBound - log.events_len() - kMaxPayloadBytes - 2 * kFrameOverheadBytes;
  ASSERT_TRUE(log.append(note_of_payload(sequence++, kMaxPayloadBytes)));
  const std::uint64_t before = log.events_len();
  faults::reset();
  // An append one byte over the bound is refused before any record bytes are written, and the file
  // length stays unchanged.
  EXPECT_EQ(log.append(note_of_payload(sequence, rest + 1)).error(),
            util::ErrorCode(chained_log::codes::LOG_BYTE_CAPACITY));
  EXPECT_EQ(faults::calls(FaultKind::write), 1u);  // the marker's text only
  EXPECT_EQ(log.events_len(), before);
  EXPECT_TRUE(marker_exists(log_path("big")));

  // A second log replays the same records and then the exact-fit payload, showing that reaching
  // the bound exactly is allowed.
  NoteLog exact = created(log_path("exact"));
  for (std::uint64_t i = 1; i < sequence; ++i) ASSERT_TRUE(exact.append(log.records()[i - 1]));
  ASSERT_TRUE(exact.append(note_of_payload(sequence, rest)));
  EXPECT_EQ(exact.events_len(), kRecordFileBound);
}

TEST_F(LogTest, AnchorsLogIsBoundedOnItsOwn) {
  // Anchor payloads run about 70 bytes longer than these envelopes; a schema
  // that makes them just under the largest payload fills head-anchors.log a
  // little before events.log.
  const HeadAnchor bare{"", kLogId, 10, kGenesisDigest, 1'000'000, kGenesisDigest};
  // Sizes the schema so each anchor payload sits just under the largest payload, while events stay
  // far smaller.
  const std::string schema(262'130 - util::serialize_record_bytes(bare).size(), 's');
  auto log = NoteLog::create(log_path("anchors"), schema, kLogId, kFirstSegment);
  ASSERT_TRUE(log);
  for (std::uint64_t i = 1; i <= 31; ++i) ASSERT_TRUE(log->append(Note{"", i}));
  // The refusal comes from head-anchors.log: events.log still has room for another frame of the
  // average length, which the check below confirms.
  EXPECT_EQ(log->append(Note{"", 32}).error(), util::ErrorCode(chained_log::codes::LOG_BYTE_CAPACITY));
  const std::uint64_t event_frame = log->events_len() / 31;
  EXPECT_LE(log->events_len() + event_frame, kRecordFileBound);
}

TEST_F(LogTest, ARecordThatWouldNotReadBackIsNeverAcknowledged) {
  {
    NoteLog log = created(log_path("text"));
    ASSERT_TRUE(log.append(note(1)));
    faults::reset();
    // A record whose text the log judges would not read back is refused before its frame is
    // written, and the refusal poisons the log.
    EXPECT_EQ(log.append(Note{"caf\xe9", 2}).error(), util::ErrorCode(chained_log::codes::RECORD_UNREADABLE));
    EXPECT_EQ(faults::calls(FaultKind::write), 1u);  // the marker's text only
    EXPECT_TRUE(log.poisoned());
    EXPECT_EQ(log.records().size(), 1u);
  }
  // Only the first note reached disk.
  EXPECT_EQ(read_log_directory(log_path("text")).events, spell_out_log(1).events);
  // Nor is a log made whose initialization record would not read back.
  const auto journal = create_journal_log<Note, Label>(log_path("journal"), kSchema, kLogId, Label{"\xc3("}, 400);
  // A journal whose initialization record would not read back is refused, and its directory is not
  // left behind.
  EXPECT_EQ(journal.error(), util::ErrorCode(chained_log::codes::RECORD_UNREADABLE));
  EXPECT_FALSE(path_exists(log_path("journal")));
}

TEST_F(LogTest, AnOversizedPayloadIsRefusedBeforeAnyWrite) {
  {
    NoteLog log = created(log_path("huge"));
    faults::reset();
    // One byte over the largest payload is refused before any record write and poisons the log.
    EXPECT_EQ(log.append(note_of_payload(1, kMaxPayloadBytes + 1)).error(),
              util::ErrorCode(chained_log::codes::RECORD_SIZE_INVALID));
    EXPECT_EQ(faults::calls(FaultKind::write), 1u);  // the marker's text only
    EXPECT_TRUE(log.poisoned());
  }
  EXPECT_TRUE(read_log_directory(log_path("huge")).events.empty());
}

TEST_F(LogTest, AFileChangedBehindTheLogsBackIsRefusedAndPoisons) {
  NoteLog log = created(log_path("changed"));
  ASSERT_TRUE(log.append(note(1)));
  // Grows events.log behind the log's back, past the length the log has recorded for it.
  platform::test_hooks::append_ignoring_share_mode(util::join_path(log_path("changed"), kEventsName),
                                                   util::as_bytes("x"));
  // The next append notices that the file length differs from the recorded one. It refuses, leaves
  // a marker and keeps the records it had.
  EXPECT_EQ(log.append(note(2)).error(), util::ErrorCode(chained_log::codes::PERSISTENT_HIGHWATER_CHANGED));
  EXPECT_TRUE(marker_exists(log_path("changed")));
  EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(LogTest, AFailedAnchorWriteLeavesMemoryAsBeforeAndTheMarkerOnDisk) {
  {
    NoteLog log = created(log_path("torn"));
    ASSERT_TRUE(log.append(note(1)));
    const std::string head = log.head();
    const std::uint64_t events_len = log.events_len();
    faults::reset();
    // The second write of the append fails. The first write put the event frame on disk, so the
    // failing write is the anchor frame.
    faults::fail_call(FaultKind::write, 2, platform::win_error::disk_full);
    EXPECT_EQ(log.append(note(2)).error(),
              util::ErrorCode(chained_log::codes::STORE_WRITE_UNCERTAIN, platform::win_error::disk_full));
    // The in-memory head, length and records stay as they were before the failed append, even
    // though an event frame reached disk.
    EXPECT_EQ(log.head(), head);
    EXPECT_EQ(log.events_len(), events_len);
    EXPECT_EQ(log.records().size(), 1u);
  }
  const LogFiles files = read_log_directory(log_path("torn"));
  // On disk, events.log is one frame ahead of the anchors file.
  EXPECT_EQ(frames_of(files.events).size(), 2u);
  EXPECT_EQ(frames_of(files.anchors).size(), 1u);
  // The marker left behind makes the next open refuse rather than trust the uneven files.
  EXPECT_EQ(NoteLog::open(log_path("torn"), kSchema).error(),
            util::ErrorCode(chained_log::codes::PERSISTENCE_UNCERTAIN_MARKER_PRESENT));
}

TEST_F(LogTest, MarkingTwiceLeavesOneMarker) {
  NoteLog log = created(log_path("twice"));
  // The second call finds the log already marked and opens no second marker handle.
  log.mark_persistence_uncertain();
  log.mark_persistence_uncertain();
  EXPECT_EQ(log.marker_handle_count(), 1u);
  EXPECT_EQ(log.append(note(1)).error(), util::ErrorCode(chained_log::codes::LOG_POISONED_NO_APPEND));
}

TEST_F(LogTest, AMarkerThatCannotBeMadeStillPoisons) {
  NoteLog log = created(log_path("blocked"));
  // A folder under the marker's name keeps the marker file from being made.
  make_folder(util::join_path(log_path("blocked"), kMarkerName));
  log.mark_persistence_uncertain();
  // The log is poisoned even without a marker on disk, and holds no marker handle.
  EXPECT_TRUE(log.poisoned());
  EXPECT_EQ(log.marker_handle_count(), 0u);
  EXPECT_EQ(log.append(note(1)).error(), util::ErrorCode(chained_log::codes::LOG_POISONED_NO_APPEND));
}

TEST_F(LogTest, AHandedOverMarkerFileIsHeldUntilTheLogIsDropped) {
  const std::string marker = util::join_path(log_path("held"), "may-0001-aaaaaaaaaaaaaaaa.json");
  {
    NoteLog log = created(log_path("held"));
    // Created exclusively, then handed to the log to hold.
    auto file = guards::open_file_exclusive(marker, guards::ExclusiveOpen::create_new);
    ASSERT_TRUE(file);
    log.keep_marker_handle(std::move(*file));
    EXPECT_EQ(log.marker_handle_count(), 1u);
    // While the log holds the handle, another exclusive open is refused.
    EXPECT_EQ(guards::open_file_exclusive(marker, guards::ExclusiveOpen::open_existing).error().os_error,
              platform::win_error::sharing_violation);
  }
  // Dropping the log closed the handle, so the file can be opened again.
  EXPECT_TRUE(guards::open_file_exclusive(marker, guards::ExclusiveOpen::open_existing));
}

}  // namespace
}  // namespace kestrane::chained_log::testing
